#pragma once

// How lint's findings are written: one line per finding for people, one JSON object per package
// for scripts.

#include <span>
#include <string>
#include <string_view>

#include <kiv_package/lint.hpp>

namespace kivpkg {

// "PATH: error[segment-overlap] tiles[physical_tile=3].segments[1]: DETAIL\n".
std::string finding_line(std::string_view path, const kiv_package::Finding& finding);

// {"path": ..., "findings": [{"rule", "severity", "record", "message", "detail"}, ...]} and a
// line feed; `message` is the error's sentence for people.
std::string findings_json_line(std::string_view path, std::span<const kiv_package::Finding> findings);

}  // namespace kivpkg
