#include "kiv_package/diagnostics.hpp"

namespace kiv_package::diagnostics {

namespace {
std::atomic<Subscriber*> current{nullptr};
}  // namespace

namespace detail {

std::atomic<int> max_level{static_cast<int>(Level::Off)};

void dispatch(Level level, std::string_view target, std::string_view message,
              std::span<const Field> fields) {
  Subscriber* subscriber = current.load(std::memory_order_acquire);
  if (subscriber == nullptr || !subscriber->enabled(level, target)) return;
  subscriber->on_event(Event{level, target, message, fields});
}

}  // namespace detail

Subscriber* set_subscriber(Subscriber* subscriber) {
  Subscriber* previous = current.exchange(subscriber, std::memory_order_acq_rel);
  detail::max_level.store(static_cast<int>(subscriber ? subscriber->max_level() : Level::Off),
                          std::memory_order_relaxed);
  return previous;
}

}  // namespace kiv_package::diagnostics
