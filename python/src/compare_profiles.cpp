// compare_profiles(): two sides of runs compared; planned_against_measured(): a run against its
// plan's own cycle figures.

#include <memory>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "half_cycles.hpp"
#include "kiv_package/compare_profiles.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/planned_cycles.hpp"
#include "result_class.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace {

// One side as the caller gives it, an (Application, [ProfileReport, ...]) pair, held as a
// snapshot of the package and copies of the runs so that the comparison can run without the GIL.
struct HeldSide {
  // Shared ownership keeps the snapshot alive for as long as this side is held, whatever the
  // Python object goes on to do.
  std::shared_ptr<const Application> app;
  std::vector<ProfileReport> runs;
};

// Checks from the outside in: the pair, the Application, the list, then each run. A TypeError
// therefore names the first part that is wrong, such as "candidate[1]". It must be called with the
// GIL held, since it inspects Python objects throughout.
HeldSide held_side(py::handle side, const char* parameter) {
  const std::string name(parameter);
  // A str is a sequence too, so it is refused by name; otherwise a two-character text would pass
  // as a pair. The length is asked for last, once the object is known to be a sequence.
  if (!py::isinstance<py::sequence>(side) || py::isinstance<py::str>(side) || py::len(side) != 2) {
    throw py::type_error(name + " must be an (Application, [ProfileReport, ...]) pair, not " + type_name_of(side));
  }
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(side);
  const py::object app = pair[0];
  if (!py::isinstance<RecordObject<Application>>(app)) {
    throw py::type_error(name + "[0] must be Application, not " + type_name_of(app));
  }
  HeldSide held;
  // Taken while the GIL is still held: after its release, another Python thread could change the
  // record that was passed in.
  held.app = snapshot_of(app.cast<const RecordObject<Application>&>());
  const py::object runs = pair[1];
  if (!py::isinstance<py::sequence>(runs) || py::isinstance<py::str>(runs)) {
    throw py::type_error(name + "[1] must be a list of ProfileReport, not " + type_name_of(runs));
  }
  // An empty list passes through here and leaves runs empty; the complaint about a side without
  // runs is an ArgumentError, not a TypeError.
  for (const py::handle run : runs) {
    if (!py::isinstance<ProfileReport>(run)) {
      throw py::type_error(name + "[1] must hold only ProfileReport, not " + type_name_of(run));
    }
    held.runs.push_back(run.cast<const ProfileReport&>());
  }
  return held;
}

// The change is kept as a size and a separate sign, so the size is converted first and then
// negated in Python. Calling __neg__ works for an int and a Fraction alike: a size of one and a
// half with negative set gives Fraction(-3, 2).
py::object signed_change(const CycleChange& change) {
  const py::object size = half_cycles_object(change.cycles);
  return change.negative ? size.attr("__neg__")() : size;
}

// Both sides are converted before any comparing starts, baseline first, so when both are malformed
// the error is about the baseline.
ProfileComparison compare(py::handle baseline, py::handle candidate) {
  const HeldSide before = held_side(baseline, "baseline");
  const HeldSide after = held_side(candidate, "candidate");
  // Declared outside the block so that it outlives the unlocked scope and is turned into a Python
  // object or exception only after the GIL is back.
  std::expected<ProfileComparison, PackageError> result;
  {
    py::gil_scoped_release unlocked;
    // Only C++ data owned by before and after is touched here; no Python object may be used until
    // the block ends.
    result = compare_profiles({*before.app, before.runs}, {*after.app, after.runs});
  }
  return value_or_raise(std::move(result));
}

}  // namespace

void bind_compare_profiles(py::module_& m) {
  bind_result<CycleRange>(m, "One figure over a side's runs: median (of an even count, the mean of the two middle "
                             "runs, exactly: an int when whole, else a Fraction), least and greatest; capped when a "
                             "run's sum reached 2**64 - 1.");
  // Converting to py::int_ follows Python's int(), which truncates: Fraction(-3, 2) becomes -1,
  // not the floor -2.
  bind_result<CycleChange>(m, "Candidate median less baseline median, exactly: value is the signed number (an int when "
                              "whole, else a Fraction); int(change) rounds it toward 0, as int() does.")
      .def_property_readonly("value", &signed_change, "int | Fraction: the change as a signed number, exactly.")
      .def("__int__", [](const CycleChange& change) { return py::int_(signed_change(change)); },
           "The change as a signed int, rounded toward 0.");
  bind_result<CycleComparison>(m, "One figure (the span, a step kind, an operation) compared; a side is None for an "
                                  "operation only the other has. beyond_noise: the sides' ranges do not overlap "
                                  "(never with one run on a side).");
  bind_result<TileComparison>(m, "A tile's busy cycles compared, tiles matched by physical_tile.");
  bind_result<ProfileComparison>(m, "Two sides of runs compared: the span, step kinds (indexed by ProfileStepKind), "
                                    "operations matched by name and tiles by physical_tile, largest change first.");
  bind_result<Slowdowns>(m, "What got slower beyond the noise by more than a share of its baseline.");
  bind_result<PlannedOperation>(m, "One operation's steps that have a planned length and ended: planned and "
                                   "measured cycles summed.");
  bind_result<StepOverrun>(m, "A step that took more than twice its planned length.");
  bind_result<PlannedAgainstMeasured>(m, "A run against its plan's own cycle figures: per operation, greatest "
                                         "measured / planned first; the count and the worst of the overruns.");

  // The function takes plain handles, so pybind11 does no type check of its own and the messages
  // come from held_side.
  m.def("compare_profiles", &compare, py::arg("baseline"), py::arg("candidate"),
        R"(Compares the candidate's runs with the baseline's. Each side is an (Application,
[ProfileReport, ...]) pair: the package the runs followed and one or more profile_report results
of its plans. Raises ArgumentError (a ValueError) when a side has no runs or a run is not one of
its package's plans.)");
  m.def(
      "slower_than",
      [](RecordRef<ProfileComparison, "comparison"> comparison, Real<"percent"> percent) {
        // Runs with the GIL held throughout, unlike the two functions here that release it.
        return value_or_raise(slower_than(*comparison, percent));
      },
      py::arg("comparison"), py::arg("percent"),
      "The span and the operations that got slower beyond the noise by more than percent % of their baseline "
      "median. Raises ArgumentError (a ValueError) for a negative or non-finite percent.");
  m.def(
      "planned_cycles",
      [](RecordRef<ProfileStep, "step"> step) -> py::object {
        // The test is for a missing result, which becomes None; a present one is returned as an
        // int.
        const auto cycles = planned_cycles(*step);
        if (!cycles) return py::none();
        return py::int_(*cycles);
      },
      py::arg("step"),
      "Cycles the step's plan gives it: the greater of exchange_event_cycles and its latest activity's end; None "
      "when that is 0.");
  m.def(
      "planned_against_measured",
      [](RecordRef<Application, "app"> app, RecordRef<ProfileReport, "report"> report, U64<"worst"> worst) {
        std::expected<PlannedAgainstMeasured, PackageError> result;
        {
          // pybind11 has converted the arguments by now, and they live until the lambda returns,
          // so the GIL is needed again only for the result.
          py::gil_scoped_release unlocked;
          result = planned_against_measured(*app, *report, static_cast<std::size_t>(worst));
        }
        return value_or_raise(std::move(result));
      },
      py::arg("app"), py::arg("report"), py::arg("worst") = U64<"worst">{10},
      "The plan's own cycle figures beside a run of its plans, keeping the worst overruns. Raises ArgumentError "
      "(a ValueError) when the report is not of these plans.");
}

}  // namespace kiv_package::python
