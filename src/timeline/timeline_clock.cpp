#include <algorithm>
#include <cmath>
#include <string>

#include "kiv_package/planned_cycles.hpp"
#include "kiv_package/timeline.hpp"
#include "profiles/run_of_plans.hpp"
#include "timeline/double_text.hpp"
#include "timeline/trace_writers.hpp"

namespace kiv_package {

std::uint64_t timeline_step_cycles(const ProfileStep& step) {
  // A step whose plan gives no length is still drawn, one cycle wide.
  return planned_cycles(step).value_or(1);
}

double latest_timeline_time(const Application& app, const TimelineOptions& options) {
  if (options.samples != nullptr) {
    const double cycles = static_cast<double>(options.samples->last_cycle - options.samples->first_cycle);
    return cycles / (options.samples->clock.hz() / 1e6);
  }
  double cycles = 0;
  for (const TileProfilePlan& plan : app.profile_tiles) {
    double tile = 0;
    for (const ProfileStep& step : plan.steps) tile += static_cast<double>(timeline_step_cycles(step));
    cycles = std::max(cycles, tile);
  }
  return options.clock_mhz ? cycles / *options.clock_mhz : cycles;
}

std::expected<void, PackageError> check_timeline_times(const Application& app, const TimelineOptions& options) {
  if (options.samples != nullptr) {
    // A run of other plans would put one package's steps at another's times.
    if (auto run = profiles::check_run_of_plans(app, *options.samples, "the run"); !run) return run;
    // A run is drawn at its own clock: another given beside it would be ignored.
    if (options.clock_mhz && Clock::megahertz(*options.clock_mhz) != options.samples->clock) {
      std::string text = "a clock of ";
      detail::append_short_double(text, *options.clock_mhz);
      text += " MHz beside a run measured at ";
      detail::append_short_double(text, options.samples->clock.hz() / 1e6);
      return std::unexpected(PackageError::argument(text + " MHz: a run is drawn at its own clock"));
    }
  }
  const std::optional<double> mhz =
      options.samples != nullptr ? std::optional(options.samples->clock.hz() / 1e6) : options.clock_mhz;
  if (mhz) {
    if (auto clock = check_clock(Clock::megahertz(*mhz)); !clock) return clock;
  }
  const double latest = latest_timeline_time(app, options);
  if (std::isfinite(latest) && latest <= 0x1p53) return {};
  const char* what = options.samples != nullptr ? "the run lasts" : "the profile plans last";
  if (!mhz) return std::unexpected(PackageError::argument(std::string(what) + " past 2^53 cycles; give a clock"));
  std::string text = std::string(what) + " past 2^53 us at ";
  // The clock as the caller gave it: a report's own went through hertz and may differ in its last digit.
  detail::append_short_double(text, options.clock_mhz.value_or(*mhz));
  return std::unexpected(PackageError::argument(text + " MHz, more than a trace can hold"));
}

TimelineClock::TimelineClock(std::optional<double> mhz, double latest) : mhz_(mhz) {
  if (mhz_) ns_per_cycle_ = 1000.0L / static_cast<long double>(*mhz_);
  // Below 2^50 ns a double's product is within 2^-3 ns of the exact one, and adding a half is
  // exact: the fast way rounds as well as the long one but for times within 2^-3 ns of a half.
  // Chosen once for the whole trace, so that no two times are rounded different ways.
  double_ns_ = mhz_ && std::isfinite(latest) && latest * 1000 < 0x1p50;
  ns_per_cycle_double_ = static_cast<double>(ns_per_cycle_);
  if (!mhz_ || !(latest > 0) || !std::isfinite(latest)) return;
  int exponent = 0;
  std::frexp(latest, &exponent);  // latest < 2^exponent
  // A tick smaller than a double's least step would be lost when written.
  shift_ = std::clamp(52 - exponent, -1074, 1074);
}

std::uint64_t TimelineClock::ticks(std::uint64_t cycles) const {
  if (!mhz_) return cycles;
  const double ticks = std::nearbyint(std::ldexp(static_cast<double>(cycles) / *mhz_, shift_));
  // Only a time past what a trace accepts can be out of range here.
  return ticks >= 0x1p63 || !(ticks >= 0) ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(ticks);
}

double TimelineClock::microseconds(std::uint64_t ticks) const {
  return mhz_ ? std::ldexp(static_cast<double>(ticks), -shift_) : static_cast<double>(ticks);
}

std::uint64_t TimelineClock::nanoseconds(std::uint64_t cycles) const {
  if (!mhz_) return cycles;
  if (double_ns_) {
    const double ns = static_cast<double>(cycles) * ns_per_cycle_double_ + 0.5;
    // Only a time past the latest (a report put together by hand) can be out of range.
    return ns >= 0x1p64 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(ns);
  }
  // A long double holds every cycle count exactly, and each operation rounds monotonically.
  const long double ns = std::nearbyint(static_cast<long double>(cycles) * ns_per_cycle_);
  return ns >= 0x1p64L || !(ns >= 0) ? ~std::uint64_t{0} : static_cast<std::uint64_t>(ns);
}

std::string detail::clock_description(const TimelineClock& clock, std::string_view unit) {
  if (!clock.mhz()) return "no clock given: 1 cycle is shown as 1 " + std::string(unit);
  std::string mhz;
  append_short_double(mhz, *clock.mhz());
  return "clock " + mhz + " MHz: 1 us is " + mhz + " cycles";
}

}  // namespace kiv_package
