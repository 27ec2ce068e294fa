// profile_report(): a run's profile buffer matched to the plans, and the sums the tools show.

#include <cinttypes>
#include <cstdio>
#include <string>

#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package::python {

namespace {

// Any contiguous buffer (bytes, bytearray, memoryview, mmap, numpy array), held while read.
class ReadableBuffer {
 public:
  explicit ReadableBuffer(py::handle source) {
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error("profile_report() needs a contiguous buffer (bytes, bytearray, memoryview), not a " +
                           std::string(py::str(py::type::handle_of(source).attr("__name__"))));
    }
  }
  ~ReadableBuffer() { PyBuffer_Release(&view_); }
  ReadableBuffer(const ReadableBuffer&) = delete;
  ReadableBuffer& operator=(const ReadableBuffer&) = delete;

  std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

ProfileReport report_of(const Application& app, py::handle buffer, double clock_hz) {
  const ReadableBuffer held(buffer);
  std::expected<ProfileReport, PackageError> report;
  {
    py::gil_scoped_release unlocked;
    report = profile_report(app, held.bytes(), clock_hz);
  }
  return value_or_raise(std::move(report));
}

std::string repr_sample(const StepSample& s) {
  return "StepSample(local_index=" + std::to_string(s.local_index) + ", start_cycle=" +
         std::to_string(s.start_cycle) + ", end_cycle=" + (s.end_cycle ? std::to_string(*s.end_cycle) : "None") + ")";
}

// Elements of a list inside `owner`, each a view that keeps `owner` alive.
template <typename T>
py::list views(const std::vector<T>& items, py::handle owner) {
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    out[i] = py::cast(&items[i], py::return_value_policy::reference_internal, owner);
  }
  return out;
}

}  // namespace

void bind_profile_report(py::module_& m) {
  py::class_<StepSample>(m, "StepSample", "One step a tile began: end_cycle is None for the step it never ended.")
      .def_readonly("local_index", &StepSample::local_index, "The step's position in its plan.")
      .def_readonly("start_cycle", &StepSample::start_cycle, "Device cycle at which the step began.")
      .def_property_readonly("end_cycle", [](const StepSample& s) -> py::object {
        return s.end_cycle ? py::object(py::int_(*s.end_cycle)) : py::none();
      }, "Device cycle at which the step ended, or None.")
      .def("__eq__", [](const StepSample& a, const StepSample& b) { return a == b; })
      .def("__repr__", &repr_sample);

  py::class_<TileProfile>(m, "TileProfile", "One tile's run, for one profile plan.")
      .def_readonly("physical_tile", &TileProfile::physical_tile, "The plan's tile.")
      .def_readonly("planned_steps", &TileProfile::planned_steps, "Steps in the plan.")
      .def_readonly("finished", &TileProfile::finished, "Whether the counter after the last step is set.")
      .def_property_readonly("steps", [](py::object self) { return views(self.cast<const TileProfile&>().steps, self); }, "The steps that began, in plan order.")
      .def_property_readonly(
          "start_cycles",
          [](const TileProfile& t) {
            py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(t.steps.size()));
            auto* at = out.mutable_data();
            for (const StepSample& s : t.steps) *at++ = s.start_cycle;
            return out;
          },
          "numpy uint64 array: the start cycle of every step that began.")
      .def_property_readonly(
          "end_cycles",
          [](const TileProfile& t) {
            std::size_t ended = 0;
            while (ended < t.steps.size() && t.steps[ended].end_cycle) ++ended;
            py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(ended));
            auto* at = out.mutable_data();
            for (std::size_t i = 0; i < ended; ++i) *at++ = *t.steps[i].end_cycle;
            return out;
          },
          "numpy uint64 array: the end cycle of every step that ended; as long as start_cycles, or one "
          "shorter when the tile stopped inside a step.")
      .def("__repr__", [](const TileProfile& t) {
        return "TileProfile(physical_tile=" + std::to_string(t.physical_tile) + ", planned_steps=" +
               std::to_string(t.planned_steps) + ", finished=" + (t.finished ? "True" : "False") +
               ", steps=<" + std::to_string(t.steps.size()) + " samples>)";
      });

  py::class_<ProfileReport>(m, "ProfileReport", "A run's profile buffer matched to the package's profile plans.")
      .def_readonly("clock_hz", &ProfileReport::clock_hz, "The clock the cycles are counted in.")
      .def_readonly("first_cycle", &ProfileReport::first_cycle, "The least counter of the run (0 when no tile began).")
      .def_readonly("last_cycle", &ProfileReport::last_cycle, "The greatest counter of the run (0 when no tile began).")
      .def_property_readonly("tiles", [](py::object self) { return views(self.cast<const ProfileReport&>().tiles, self); }, "One TileProfile per plan, in package order.")
      .def("__repr__", [](const ProfileReport& r) {
        char clock[32];
        std::snprintf(clock, sizeof clock, "%g", r.clock_hz);
        return std::string("ProfileReport(clock_hz=") + clock + ", first_cycle=" + std::to_string(r.first_cycle) +
               ", last_cycle=" + std::to_string(r.last_cycle) + ", tiles=<" + std::to_string(r.tiles.size()) +
               " tiles>)";
      });

  py::class_<OperationCycles>(m, "OperationCycles", "Cycles of one operation's ended steps over all tiles.")
      .def_readonly("operation", &OperationCycles::operation, "The operation's name.")
      .def_readonly("cycles", &OperationCycles::cycles, "Cycles of its ended steps, all tiles.")
      .def_readonly("steps", &OperationCycles::steps, "Its ended steps, all tiles.")
      .def("__repr__", [](const OperationCycles& o) {
        return "OperationCycles(operation=" + py::repr(py::str(o.operation)).cast<std::string>() +
               ", cycles=" + std::to_string(o.cycles) + ", steps=" + std::to_string(o.steps) + ")";
      });

  m.def("profile_report", &report_of, py::arg("app"), py::arg("buffer"), py::arg("clock_hz"),
        R"(Matches a run's profile buffer (bytes or any contiguous buffer: one block of steps + 1
little-endian 64-bit counters per profile plan, in package order) to the package's plans.

Raises PackageError (kind "Invalid") when clock_hz is not a positive finite number, the buffer's
size is not what the plans need, or a counter is set after an unset one or below the one before.)");
  m.def("profile_buffer_size", &profile_buffer_size, py::arg("app"),
        "Bytes of the buffer a run of the package's plans leaves: 8 * sum(steps + 1).");
  m.def(
      "step_kind_cycles",
      [](const TileProfilePlan& plan, const TileProfile& tile) {
        const StepKindCycles cycles = step_kind_cycles(plan, tile);
        py::dict out;
        for (const auto& [name, kind] : EnumMembers<ProfileStepKind>::members) {
          out[py::str(std::string(name))] = cycles[static_cast<std::size_t>(kind)];
        }
        return out;
      },
      py::arg("plan"), py::arg("tile"), "Measured cycles of one tile by step kind name; unended steps add nothing.");
  m.def("busy_cycles", &busy_cycles, py::arg("tile"), "Cycles from a tile's first step start to its last step end.");
  m.def(
      "operation_cycles",
      [](const Application& app, const ProfileReport& report) {
        py::list out;
        for (OperationCycles& operation : operation_cycles(app, report)) out.append(py::cast(std::move(operation)));
        return out;
      },
      py::arg("app"), py::arg("report"),
        "Every operation with an ended step, most cycles first (ties by name).");
  m.def("seconds_from_cycles", &seconds_from_cycles, py::arg("cycles"), py::arg("clock_hz"), "cycles / clock_hz.");
}

}  // namespace kiv_package::python
