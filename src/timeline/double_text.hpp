#pragma once

// Doubles as text, in the two forms kivpkg's JSON has always used, so that traces keep their
// bytes: the JSON numbers of RapidJSON's writer (Grisu2 digits: round-trip, not always the
// shortest; "1.0", "0.001", "1e30" forms), and {fmt}'s "{}" (the shortest round-trip digits;
// "1", "0.0001", "1e-05", "1e+16" forms) where a figure stands inside a sentence.

#include <string>

namespace kiv_package::detail {

// Appends `value` (finite) as RapidJSON's Writer::Double writes it.
void append_json_double(std::string& out, double value);

// Appends `value` (finite) as fmt::format("{}", value) writes it.
void append_short_double(std::string& out, double value);

}  // namespace kiv_package::detail
