#include "kiv_package/diagnostics.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kiv_package::diagnostics {

namespace {

// Deliveries are counted by the generation of the subscriber they go to, so that
// `set_subscriber` can wait for the ones to the subscriber it removed while later events already
// go to the new one (and so never wait for them). Installs are one at a time, so at most two
// generations are ever in flight: the current one and the one being drained.
struct Registry {
  std::mutex mutex;
  std::condition_variable drained;
  Subscriber* current = nullptr;
  unsigned generation = 0;
  std::size_t in_flight[2] = {0, 0};
  std::mutex installing;
};

// Never destroyed: an event emitted while the process exits still finds it.
Registry& registry() {
  static Registry& r = *new Registry;
  return r;
}

// Deliveries on this thread, per generation slot: a subscriber that removes itself from its own
// `on_event` must not wait for its own delivery.
thread_local std::size_t delivering_here[2] = {0, 0};

}  // namespace

namespace detail {

std::atomic<int> max_level{static_cast<int>(Level::Off)};

void dispatch(Level level, std::string_view target, std::string_view message,
              std::span<const Field> fields) {
  Registry& r = registry();
  Subscriber* subscriber = nullptr;
  unsigned slot = 0;
  {
    const std::lock_guard lock(r.mutex);
    subscriber = r.current;
    if (subscriber == nullptr) return;
    slot = r.generation & 1;
    ++r.in_flight[slot];
  }
  ++delivering_here[slot];
  struct Done {
    Registry& r;
    unsigned slot;
    ~Done() {
      --delivering_here[slot];
      const std::lock_guard lock(r.mutex);
      if (--r.in_flight[slot] == 0) r.drained.notify_all();
    }
  } done{r, slot};
  if (subscriber->enabled(level, target)) subscriber->on_event(Event{level, target, message, fields});
}

}  // namespace detail

Subscriber* set_subscriber(Subscriber* subscriber) {
  Registry& r = registry();
  const std::lock_guard one_at_a_time(r.installing);
  std::unique_lock lock(r.mutex);
  Subscriber* previous = r.current;
  r.current = subscriber;
  const unsigned old_slot = r.generation & 1;
  ++r.generation;
  detail::max_level.store(static_cast<int>(subscriber ? subscriber->max_level() : Level::Off),
                          std::memory_order_relaxed);
  r.drained.wait(lock, [&] { return r.in_flight[old_slot] == delivering_here[old_slot]; });
  return previous;
}

}  // namespace kiv_package::diagnostics
