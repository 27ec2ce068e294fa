#pragma once

// Checks run on every package the fuzzer manages to read: the operations a runtime, a debugger
// and kivpkg run on a package must hold up on anything the reader accepts. A broken promise
// aborts with a message, which libFuzzer keeps as a finding.

#include <cstddef>
#include <span>

#include "kiv_package/application.hpp"

namespace kiv_fuzz {

// Assembles every tile image, sizes every binding, symbolizes addresses derived from `input`
// and the package's own tables, writes the JSON dump and parses it back, diffs the package with
// itself. Each result is compared with a plain reference computed here.
void check_operations(const kiv_package::Application& app, std::span<const std::byte> input);

}  // namespace kiv_fuzz
