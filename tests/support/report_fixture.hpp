#pragma once

// A package for the report and trace tests, built with Cap'n Proto's builders: tiles 0, 1, 2
// and 5 with segments, bindings of every kind (some with names meant to break a web page),
// debug regions, a host exchange with batched calls and profile plans on tiles 0 and 2, one of
// whose activities ends before it starts.

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace kiv_package::testing {

// Names that would run script or break the page if the report inserted them as markup.
inline const std::string kScriptName =
    "</script><script>document.documentElement.setAttribute('data-pwned','1')</script>";
inline const std::string kImageName =
    "<img src=x onerror=\"document.documentElement.setAttribute('data-pwned','1')\">";
inline const std::string kSeparatorName = "line\u2028para\u2029&amp;\"quote\\<!--";

Bytes report_fixture_package();

// A profile buffer holding `counters`, each little-endian in 8 bytes. The fixture's plans take
// seven: tile 0's four, then tile 2's three.
Bytes profile_counters(const std::vector<std::uint64_t>& counters);

}  // namespace kiv_package::testing
