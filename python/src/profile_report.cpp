// profile_report(): a run's profile buffer matched to the plans, and the sums the tools show.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "held_buffer.hpp"
#include "result_class.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/profile_report.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace {

using AppArg = RecordRef<Application, "app">;

using BareClock = OptionalReal<"clock">;
using ClockHz = OptionalReal<"clock_hz">;
using ClockMhz = OptionalReal<"clock_mhz">;

// The clock a call is given: clock_hz= or clock_mhz=, as the C++ Clock says its unit, so that
// 1330 meant as MHz cannot pass as 1330 Hz. A bare number is still taken as hertz, with a
// DeprecationWarning.
Clock clock_of(const char* function, BareClock bare, ClockHz hz, ClockMhz mhz) {
  // Adding the bools counts the clocks given, from 0 to 3. Passing clock=1e9 together with
  // clock_mhz=1000 counts 2 and is refused, although both mean the same rate.
  const int given = bool(bare) + bool(hz) + bool(mhz);
  if (given != 1) {
    throw py::type_error(std::string(function) + "() takes one clock, clock_hz= or clock_mhz=, not " +
                         (given == 0 ? "none" : std::to_string(given)));
  }
  // Exactly one clock is set from here on, so the order of these tests does not matter, and when
  // both fail `bare` must hold the value.
  if (mhz) return Clock::megahertz(*mhz);
  if (hz) return Clock::hertz(*hz);
  // A warning filter that turns this into an error makes warn() throw, and then no clock is
  // returned. It needs the GIL, as clock_of's callers hold it.
  warn(PyExc_DeprecationWarning, std::string(function) + "(): a clock without its unit is taken as hertz; "
                                 "give clock_hz= or clock_mhz=");
  return Clock::hertz(*bare);
}

ProfileReport report_of(AppArg app, py::handle buffer, BareClock clock, ClockHz clock_hz, ClockMhz clock_mhz) {
  // Settled first and with the GIL held, because it may raise a TypeError or issue the deprecation
  // warning; a bad clock is thus reported before the buffer is looked at.
  const Clock at = clock_of("profile_report", clock, clock_hz, clock_mhz);
  // Declared outside the block that releases the GIL, so that its destructor, which gives the
  // buffer back to Python, runs with the GIL held again.
  const HeldBuffer held(buffer, PyBUF_SIMPLE,
                        "profile_report() needs a contiguous buffer (bytes, bytearray, memoryview)");
  std::expected<ProfileReport, PackageError> report;
  {
    py::gil_scoped_release unlocked;
    // Touches only C++ data: `held` hands out a span over the exported memory, which cannot be
    // resized while the export lasts.
    report = profile_report(*app, held.bytes(), at);
  }
  return value_or_raise(std::move(report));
}

// The clock's parameters, in every call that takes one: a bare number (deprecated), then the
// two with their units, by keyword only.
template <typename Function, typename... Before>
void def_with_clock(py::module_& m, const char* name, Function&& function, const char* doc, Before... before) {
  // `before` is the last C++ parameter so that the pack can be deduced, yet it is expanded first
  // here: Python sees those arguments, then clock, then the keyword-only pair. `function` must
  // take its parameters in that same order.
  m.def(name, std::forward<Function>(function), before..., py::arg("clock") = BareClock{}, py::kw_only(),
        py::arg("clock_hz") = ClockHz{}, py::arg("clock_mhz") = ClockMhz{}, doc);
}

}  // namespace

void bind_profile_report(py::module_& m) {
  bind_result<StepSample>(m, "One step a tile began: end_cycle is None for the step it never ended.");
  // bind_result returns the class, so the two array properties can be chained onto it.
  bind_result<TileProfile>(m, "One tile's run, for one profile plan: the steps that began, in plan order.")
      .def_property_readonly(
          "start_cycles",
          [](const TileProfile& t) {
            // Each access builds a new array that owns its memory: writing to it leaves the
            // profile unchanged, and a loop should fetch it once rather than per index.
            py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(t.steps.size()));
            // A newly made one-dimensional array is contiguous, so a plain pointer can walk it.
            auto* at = out.mutable_data();
            for (const StepSample& s : t.steps) *at++ = s.start_cycle;
            return out;
          },
          "numpy uint64 array: the start cycle of every step that began.")
      .def_property_readonly(
          "end_cycles",
          [](const TileProfile& t) {
            // Counts the leading steps that have an end and stops at the first without one, so
            // that index i means the same step here as in start_cycles. Of five steps with the
            // last unended, `ended` is 4.
            std::size_t ended = 0;
            while (ended < t.steps.size() && t.steps[ended].end_cycle) ++ended;
            py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(ended));
            auto* at = out.mutable_data();
            // The dereference is valid because the count above found an end_cycle at every index
            // below `ended`.
            for (std::size_t i = 0; i < ended; ++i) *at++ = *t.steps[i].end_cycle;
            return out;
          },
          "numpy uint64 array: the end cycle of every step that ended; as long as start_cycles, or one "
          "shorter when the tile stopped inside a step.");
  bind_result<ProfileReport>(m, "A run's profile buffer matched to the package's profile plans: one TileProfile per "
                                "plan, in package order.");
  bind_result<OperationCycles>(m, "Cycles of one operation's ended steps over all tiles; capped when the sum "
                                  "reached 2**64 - 1, which it then only bounds from below.");
  bind_result<CycleTotal>(m, "A sum of cycles; capped when it reached 2**64 - 1, which it then only bounds from "
                             "below.");
  bind_result<RunTotals>(m, "Every figure the tools show of a run: the span, cycles per step kind (indexed by "
                            "ProfileStepKind) and in all, per operation, and busy cycles per tile in plan order.");

  // `app` and `buffer` are named last in this call but come first in the Python signature,
  // matching report_of.
  def_with_clock(m, "profile_report", &report_of,
                 R"(Matches a run's profile buffer (bytes or any contiguous buffer: one block of steps + 1
little-endian 64-bit counters per profile plan, in package order) to the package's plans, at the
clock given with its unit: clock_mhz=1330 or clock_hz=1.33e9, by keyword. A bare number
(profile_report(app, buffer, 1.33e9)) is still taken as hertz, with a DeprecationWarning.

Raises TypeError unless exactly one clock is given, and ArgumentError (a ValueError) when the
clock is not a positive finite number, the buffer's size is not what the plans need, or a
counter is set after an unset one or below the one before.)",
                 py::arg("app"), py::arg("buffer"));
  // For two plans of 3 and 5 steps this is 8 * (4 + 6) = 80 bytes.
  m.def("profile_buffer_size", [](AppArg app) { return profile_buffer_size(*app); }, py::arg("app"),
        "Bytes of the buffer a run of the package's plans leaves: 8 * sum(steps + 1).");
  m.def(
      "step_kind_cycles",
      [](RecordRef<TileProfilePlan, "plan"> plan, RecordRef<TileProfile, "tile"> tile) {
        // A mismatch of plan and tile raises here, before the dict is made.
        const StepKindCycles cycles = value_or_raise(step_kind_cycles(*plan, *tile));
        py::dict out;
        // Walks the described members, not the steps, so the dict has a key for each described
        // kind, including one this plan has no step of. The enumerator's number is the index into
        // `cycles`, so the two must keep the same numbering.
        for (const auto& [name, kind] : EnumMembers<ProfileStepKind>::members) {
          out[py::str(std::string(name))] = cycles[static_cast<std::size_t>(kind)];
        }
        return out;
      },
      py::arg("plan"), py::arg("tile"),
      "Measured cycles of one tile by step kind name; unended steps add nothing. Raises ArgumentError (a "
      "ValueError) when the plan and the tile profile are of different tiles.");
  m.def("profile_warnings", [](RecordRef<ProfileReport, "report"> report) {
          py::list out;
          for (const std::string& warning : profile_warnings(*report)) out.append(warning);
          return out;
        },
        py::arg("report"),
        "What makes a report doubtful as a run, one line each (no tile began; every counter is 0); [] for a "
        "plausible run.");
  m.def("busy_cycles", [](RecordRef<TileProfile, "tile"> tile) { return busy_cycles(*tile); }, py::arg("tile"), "Cycles from a tile's first step start to its last step end.");
  m.def(
      "operation_cycles",
      [](AppArg app, RecordRef<ProfileReport, "report"> report) {
        // The list keeps the order the library returns, so the sorting is not done here.
        py::list out;
        // The loop keeps the returned vector alive until it ends, so each element can be moved
        // into its Python object instead of copied.
        for (OperationCycles& operation : operation_cycles(*app, *report)) out.append(py::cast(std::move(operation)));
        return out;
      },
      py::arg("app"), py::arg("report"),
        "Every operation with an ended step, most cycles first (ties by name).");
  // Takes the report rather than the raw buffer, so profile_report has to be called first; the
  // clock was settled there.
  m.def(
      "run_totals",
      [](AppArg app, RecordRef<ProfileReport, "report"> report) { return run_totals(*app, *report); },
      py::arg("app"), py::arg("report"),
      "Every figure the tools show of a run of the package's plans, each sum stopping at 2**64 - 1 (capped) "
      "rather than wrapping.");
  def_with_clock(
      m, "seconds_from_cycles",
      [](U64<"cycles"> cycles, BareClock clock, ClockHz clock_hz, ClockMhz clock_mhz) {
        // The function's own name goes to clock_of so that its TypeError and warning name the call
        // the user made. As an example, 2,660,000,000 cycles at clock_mhz=1330 are 2 seconds.
        return seconds_from_cycles(cycles, clock_of("seconds_from_cycles", clock, clock_hz, clock_mhz));
      },
      "cycles / the clock's hertz, the clock given as profile_report() takes it: clock_hz= or clock_mhz= (a "
      "bare number is taken as hertz, with a DeprecationWarning).",
      py::arg("cycles"));
}

}  // namespace kiv_package::python
