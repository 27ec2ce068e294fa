#pragma once

// A small package that touches every record kind, built with Cap'n Proto's builders, for the
// kivpkg tests. `change` edits the message before it is framed, for changed copies.

#include <functional>

#include "support/fixtures.hpp"

namespace kiv_package::testing {

// Tile 0: segments at 0x4c000 (0x100 bytes, data de ad be ef, flags 0x5) and 0x4e000 (0x20,
// no data, flags 0x3); tile 7 without segments. One input, one output whose name needs JSON
// escaping, one host page and call, an entry point, a configuration write, a profile plan of
// one Compute step, symbols _start 0x4c000 and main 0x4c010, regions code, kernels, window.
Bytes sample_package(const std::function<void(wire::Application::Builder)>& change = {});

// The output's name: a quote, a backslash, a tab, a control character and a non-ASCII letter.
inline constexpr const char* kAwkwardName = "q\"\\\t\x01\xc3\xa9";

}  // namespace kiv_package::testing
