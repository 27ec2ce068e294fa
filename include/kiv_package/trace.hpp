#pragma once

// The timeline (timeline.hpp) written as a trace file, in either of two formats:
// - Json: the Trace Event Format (the browser's trace viewer, speedscope, Perfetto), one
//   complete event per step, its activities nested in it. Viewers nest events by adding `dur` to
//   `ts` in doubles, so every time is written on the timeline's grid of 2^-k microseconds, where
//   sums and differences are exact; an event of no length is an instant event.
// - Perfetto: Perfetto's own protobuf trace, a stream of packets of track events on described
//   tracks (a parent track named after the package, a track per tile under it in tile order),
//   with every repeated string interned; times in whole nanoseconds, one cycle one nanosecond
//   without a clock. Several times smaller than the JSON, and read as a stream.
// Both stream the timeline as it is produced.

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/timeline.hpp"

namespace kiv_package {

enum class TraceFormat : std::uint8_t { Json, Perfetto };

// The format a file name asks for: a name ending ".pftrace" or ".perfetto-trace" is Perfetto's,
// any other JSON.
[[nodiscard]] KIV_PACKAGE_API TraceFormat trace_format_of_name(std::string_view name);

// "json" or "perfetto"; absent for any other text.
[[nodiscard]] KIV_PACKAGE_API std::optional<TraceFormat> trace_format_named(std::string_view name);

// Streams the trace to `out`; the caller checks the stream's state, and first
// `check_timeline_times`, without which a time may be written wrong.
KIV_PACKAGE_API TimelineCounts write_trace(const Application& app, const TimelineOptions& options,
                                           TraceFormat format, std::ostream& out);

// Writes the trace to `path` whole or not at all (atomic_file.hpp). Fails with
// `check_timeline_times`'s `Argument` error, or `Io` with the path when the file cannot be
// written.
[[nodiscard]] KIV_PACKAGE_API std::expected<TimelineCounts, PackageError> write_trace_file(
    const Application& app, const TimelineOptions& options, TraceFormat format,
    const std::filesystem::path& path);

}  // namespace kiv_package
