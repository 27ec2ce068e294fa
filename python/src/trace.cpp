// write_trace(): the timeline of the plans, planned or of a run, as a trace file in either format.

#include <filesystem>
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/profile_report.hpp"
#include "kiv_package/trace.hpp"

namespace kiv_package::python {

namespace {

// The arguments are checked first, and the file is touched last, in write_trace_file. A wrong
// report or format therefore leaves an existing file at `path` alone.
void write_trace_to(RecordRef<Application, "app"> app, py::handle path, py::object report,
                    OptionalReal<"clock_mhz"> clock_mhz, py::object format) {
  // A plain bytes path is refused, having no __fspath__, but a PathLike whose __fspath__ returns
  // bytes gets through, so the code below has to handle both.
  if (!py::isinstance<py::str>(path) && !py::hasattr(path, "__fspath__")) {
    throw py::type_error("write_trace() takes a path (str or os.PathLike), not " + type_name_of(path));
  }
  TimelineOptions options{.clock_mhz = clock_mhz.value};
  if (!report.is_none()) {
    if (!py::isinstance<ProfileReport>(report)) {
      throw py::type_error("report must be ProfileReport or None, not " + type_name_of(report));
    }
    // A pointer into the Python object, not a copy; the `report` argument holds that object until
    // the function returns. Without a report the option is left as TimelineOptions has it.
    options.samples = &report.cast<const ProfileReport&>();
  }
  const auto os = py::module_::import("os");
  // The name as given (str or bytes) for the error, as write() names it.
  const py::object name = os.attr("fspath")(path);
  // fsencode turns str or bytes into the file system's own bytes, so a name that is not valid
  // UTF-8 can still be opened.
  const std::string file = os.attr("fsencode")(name).cast<std::string>();
  // The name decides first, and a `format` that is given replaces the choice below.
  TraceFormat chosen = trace_format_of_name(file);
  if (!format.is_none()) {
    // A format that is no str is treated like an unknown name, so 3 and "xml" both end in the same
    // ValueError showing the value's repr.
    const auto named = py::isinstance<py::str>(format) ? trace_format_named(format.cast<std::string>())
                                                       : std::nullopt;
    if (!named) {
      throw py::value_error("format must be 'json', 'perfetto' or None, not " + py::repr(format).cast<std::string>());
    }
    chosen = *named;
  }
  std::expected<TimelineCounts, PackageError> written;
  {
    py::gil_scoped_release unlocked;
    written = write_trace_file(*app, options, chosen, std::filesystem::path(file));
  }
  // Raised after the block, with the GIL held again, and with `name` so that the error carries the
  // path in the type the caller used.
  if (!written) raise_package_error(written.error(), name);
}

}  // namespace

void bind_trace(py::module_& m) {
  m.def("write_trace", &write_trace_to, py::arg("app"), py::arg("path"), py::arg("report") = py::none(),
        py::arg("clock_mhz") = OptionalReal<"clock_mhz">{}, py::arg("format") = py::none(),
        R"(Writes the timeline of the package's profile plans to `path`, whole or not at all, as
`kivpkg trace` writes it: the planned lengths, or with `report` (a ProfileReport of a run of these plans) each step
where the run measured it, at the report's clock (a clock_mhz given beside it must be the report's).
clock_mhz gives planned times in microseconds (without it one cycle is shown as one microsecond in
JSON, one nanosecond in Perfetto's format). format is "json" (the Trace Event Format) or "perfetto"
(Perfetto's protobuf trace); None takes it from the name: .pftrace or .perfetto-trace is Perfetto's,
any other JSON. Raises ValueError for another format, ArgumentError (a ValueError) for a clock
outside 2**-53 to 2**53 MHz, times past 2**53 microseconds or a report of other plans, PackageError
(kind "Io") when the file cannot be written, TypeError for a path or report of another type.)");
}

}  // namespace kiv_package::python
