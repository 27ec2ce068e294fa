#pragma once

// How lint's findings are written: one line per finding for people, one JSON object per package
// for scripts, written piece by piece as the findings arrive.

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv_package/finding.hpp>

namespace kivpkg {

// "PATH: error[segment-overlap] tiles[physical_tile=3].segments[1]: DETAIL\n".
std::string finding_line(std::string_view path, const kiv_package::Finding& finding);

// "PATH: … and 979,900 more binding-host-overlap warnings (--max-findings 0 shows all)\n".
std::string more_findings_line(std::string_view path, std::string_view rule,
                               kiv_package::Severity severity, std::uint64_t count);

// A package's JSON line is `{"path": ..., "findings": [` + the findings joined by commas +
// `]` + an `"omitted": {RULE: COUNT, ...}` member when --max-findings left some out + `}\n`.
std::string json_string(std::string_view text);
// {"rule", "severity", "record", "kind", "message", "debug", "detail"}; `message` is the error's
// sentence for people.
std::string finding_json(const kiv_package::Finding& finding);

// 979900 as "979,900".
std::string grouped_digits(std::uint64_t n);

}  // namespace kivpkg
