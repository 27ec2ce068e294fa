#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "kiv_package/export.hpp"

namespace kiv_package::diagnostics {

// Lower is more severe; a subscriber that wants `Info` also gets `Warn` and `Error`.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string_view name;
  std::variant<std::uint64_t, std::string_view> value;
};

// Everything in an event lives only for the duration of `Subscriber::on_event`.
struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

class KIV_PACKAGE_API Subscriber {
 public:
  virtual ~Subscriber() = default;
  // The most verbose level this subscriber wants; events above it are never built.
  virtual Level max_level() const = 0;
  virtual bool enabled(Level, std::string_view /*target*/) const { return true; }
  virtual void on_event(const Event& event) = 0;
};

// Installs the process-wide subscriber (nullptr removes it) and returns the previous one. The
// caller keeps a subscriber alive while it is installed; once this returns, no thread is still
// delivering to the previous one, so it may be destroyed. A subscriber may remove itself from its
// own `on_event`, but must not install another there while a second thread installs one too.
KIV_PACKAGE_API Subscriber* set_subscriber(Subscriber* subscriber);

namespace detail {
extern KIV_PACKAGE_API std::atomic<int> max_level;
KIV_PACKAGE_API void dispatch(Level level, std::string_view target, std::string_view message,
                              std::span<const Field> fields);
}  // namespace detail

// Costs one comparison when nobody listens at `level`.
inline void emit(Level level, std::string_view target, std::string_view message,
                 std::span<const Field> fields = {}) {
  if (static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed)) {
    detail::dispatch(level, target, message, fields);
  }
}

}  // namespace kiv_package::diagnostics
