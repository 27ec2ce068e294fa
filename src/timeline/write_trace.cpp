/*
 * Chooses a trace format from a name and renders an application's timeline in that format to a
 * stream or a file. Both entry points wrap their destination in a TraceOutput and hand it to
 * write_to, which builds the Timeline, runs one writer and flushes. The file entry point also
 * checks the times first and commits the file last.
 */
#include <ostream>
#include <string>

#include "kiv_package/atomic_file.hpp"
#include "kiv_package/trace.hpp"
#include "timeline/trace_output.hpp"
#include "timeline/trace_writers.hpp"

namespace kiv_package {

// The match is on the exact suffix, case included: "run.pftrace" gives Perfetto, while "run.json",
// "run.PFTRACE" and an empty name give Json.
TraceFormat trace_format_of_name(std::string_view name) {
  return name.ends_with(".pftrace") || name.ends_with(".perfetto-trace") ? TraceFormat::Perfetto : TraceFormat::Json;
}

std::optional<TraceFormat> trace_format_named(std::string_view name) {
  if (name == "json") return TraceFormat::Json;
  if (name == "perfetto") return TraceFormat::Perfetto;
  return std::nullopt;
}

namespace {

TimelineCounts write_to(const Application& app, const TimelineOptions& options, TraceFormat format,
                        detail::TraceOutput& output) {
  const Timeline timeline(app, options);
  const TimelineCounts counts = format == TraceFormat::Perfetto ? detail::write_perfetto_trace(timeline, output)
                                                                : detail::write_json_trace(timeline, output);
  // Flushed before returning, so that write_trace_file reads output.error() after the last write.
  output.flush();
  return counts;
}

}  // namespace

TimelineCounts write_trace(const Application& app, const TimelineOptions& options, TraceFormat format,
                           std::ostream& out) {
  detail::TraceOutput output(out);
  return write_to(app, options, format, output);
}

std::expected<TimelineCounts, PackageError> write_trace_file(const Application& app, const TimelineOptions& options,
                                                             TraceFormat format, const std::filesystem::path& path) {
  if (auto fits = check_timeline_times(app, options); !fits) return std::unexpected(std::move(fits.error()));
  auto file = AtomicFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  detail::TraceOutput output(file->fd());
  const TimelineCounts counts = write_to(app, options, format, output);
  // write_to returns only counts, so a failed write shows up here, and must be looked for before
  // commit.
  if (output.error()) return std::unexpected(PackageError::io(output.error(), path.string()));
  auto committed = file->commit();
  if (!committed) return std::unexpected(std::move(committed.error()));
  return counts;
}

}  // namespace kiv_package
