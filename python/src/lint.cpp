/*
 * Runs the library's lint over a path, a buffer or an Application and gives Python the findings as
 * a list. lint_source checks its arguments with the GIL held, then passes a BatchesToList sink to
 * lint, which runs without it; the sink gathers findings in C++ and takes the GIL back only to
 * append a batch to the list. Both routes must call flush() once lint has succeeded, or the
 * findings after the last full batch would be lost. A failure of lint itself is raised as
 * PackageError, and no list is returned.
 */
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "kiv_package/lint.hpp"
#include "kiv_package/writer.hpp"
#include "package_source.hpp"

namespace kiv_package::python {

namespace {

// Python's repr adds the quotes and escapes what needs it, so the text reads as a str literal.
// Makes Python objects, so it needs the GIL.
std::string quoted(const std::string& text) { return std::string(py::repr(py::str(text))); }

// Appends findings to a Python list in batches, taking the GIL once per batch.
class BatchesToList final : public FindingSink {
 public:
  // Keeps a reference, so the list must outlive the sink; lint_source declares them in that order.
  explicit BatchesToList(py::list& out) : out_(out) {}
  bool take(Finding finding) override {
    batch_.push_back(std::move(finding));
    // The size grows by one per call and flush() empties the batch, so it meets kBatch exactly and
    // never passes it.
    if (batch_.size() == kBatch) flush();
    return true;
  }
  void flush() {
    // Callers run without the GIL, and both the cast and the append need it.
    py::gil_scoped_acquire locked;
    for (Finding& finding : batch_) out_.append(py::cast(std::move(finding)));
    batch_.clear();
  }

 private:
  // With 10,000 findings, take() flushes twice at 4096 and the caller's last flush() appends the
  // remaining 1808.
  static constexpr std::size_t kBatch = 4096;
  py::list& out_;
  std::vector<Finding> batch_;
};

py::list lint_source(py::handle source, const py::object& max_usage_object) {
  std::optional<double> max_usage;
  if (!max_usage_object.is_none()) max_usage = checked_real(max_usage_object, "max_usage");
  // Written as a negated range so that a NaN, which fails both comparisons, would be refused too;
  // 0 and 100 themselves pass.
  if (max_usage && !(*max_usage >= 0 && *max_usage <= 100)) {
    throw py::value_error("max_usage must be a percentage from 0 to 100");
  }
  const LintOptions options{.max_usage_percent = max_usage};
  py::list out;
  // Lint runs without the GIL; its findings reach the list a batch at a time, so only one
  // batch of them is held outside Python however many there are.
  BatchesToList sink(out);
  // Tested first because with_package_source takes only paths and buffers.
  if (py::isinstance<RecordObject<Application>>(source)) {
    // Linted as the bytes it writes, so that what only its encoding can tell (an enumerant the
    // schema lacks, which from_dict takes) is a finding too, as validate() raises it.
    const auto app = snapshot_of(source.cast<const RecordObject<Application>&>());
    // Carries a failure out of the block below, since raising it makes Python objects and so must
    // wait for the GIL.
    std::optional<PackageError> error;
    {
      // `app` is a snapshot, so other threads may change the Python object while this runs.
      py::gil_scoped_release unlocked;
      // Held in a variable that lasts through the lint call, because the stream is built on a span
      // over these bytes.
      auto bytes = package_bytes(*app);
      if (!bytes) {
        error = std::move(bytes.error());
      } else if (auto done = lint(std::make_unique<MemoryInput>(std::span<const std::byte>(*bytes)), sink, options);
                 !done) {
        error = std::move(done.error());
      } else {
        sink.flush();
      }
    }
    if (error) raise_package_error(*error);
    return out;
  }
  // The bool is only there to give the helper a result type; the findings travel through `sink`,
  // and the helper raises any error itself.
  with_package_source<bool>(source, "lint", [&](std::unique_ptr<InputStream> input)
                                                -> std::expected<bool, PackageError> {
    if (auto done = lint(std::move(input), sink, options); !done) {
      return std::unexpected(std::move(done.error()));
    }
    sink.flush();
    return true;
  }, "a path (str or os.PathLike), a bytes-like object or an Application");
  return out;
}

}  // namespace

void bind_lint(py::module_& m) {
  py::class_<Finding>(m, "Finding", "One problem of a package, as lint reports it.")
      .def_readonly("rule", &Finding::rule, "str: the rule's stable id, e.g. 'segment-overlap'.")
      .def_property_readonly(
          "severity", [](const Finding& f) { return std::string(severity_name(f.severity)); },
          "str: 'error' (validation fails on it) or 'warning' (only lint reports it).")
      .def_readonly("record", &Finding::record,
                    "str: the record's path, e.g. 'tiles[physical_tile=3].segments[1]'.")
      .def_property_readonly(
          "message", [](const Finding& f) { return kiv_package::finding_message(f); },
          "str: the error's sentence; for an error, the one read() raises for it.")
      .def_readonly("detail", &Finding::detail, "str: the field and values at fault.")
      .def("__repr__",
           [](const Finding& f) {
             // The message is left out; it is built on request by finding_message.
             return "Finding(rule=" + quoted(f.rule) + ", severity=" +
                    quoted(std::string(severity_name(f.severity))) + ", record=" +
                    quoted(f.record) + ", detail=" + quoted(f.detail) + ")";
           },
           "Rule, severity, record and detail.")
      .def("__eq__",
           [](const Finding& f, const py::object& other) -> py::object {
             if (!py::isinstance<Finding>(other)) {
               // NotImplemented lets Python try the other operand and then fall back to identity,
               // so comparing a Finding with 3 gives False, not an error.
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             return py::bool_(f == other.cast<const Finding&>());
           },
           "Equal in every field.")
      .attr("__module__") = "kiv_package";

  m.def("lint", &lint_source, py::arg("source"), py::arg("max_usage") = py::none(),
        R"(Every problem of one application package, where read() stops at the first.

`source` is a path (str or os.PathLike), a bytes-like object or an Application (one built in
Python or read with read_unvalidated). Returns a list of Finding: the validation rules' errors
(a package with none reads), then lint's own warnings, in rule order. Of a path or bytes, a
header that differs from the supported layout and bytes after the message are findings too; a
package that cannot be decoded gives the one finding 'unreadable'. An Application is linted as
the bytes it writes (to_bytes(validate=False)): what only its encoding can tell, such as an
enumerant the schema lacks (which from_dict takes), is the finding 'unreadable', as
app.validate() raises it; its header is the supported one and no bytes follow its message, so
those checks find nothing. A package beyond the format's own limits raises PackageError.
`max_usage` (0 to 100) warns about tiles whose memory is fuller than that percentage.

Raises PackageError when the file cannot be opened, TypeError for a source of another type.)");
}

}  // namespace kiv_package::python
