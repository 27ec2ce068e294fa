#pragma once

// A segment's bytes in a dump's text: base64 (the library's) streamed into the output.

#include <cstddef>
#include <span>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// Appends the standard base64 of `bytes` (with padding) piece by piece, so a segment of a
// gigabyte never needs a second gigabyte-sized copy.
void append_base64(OutputBuffer& out, std::span<const std::byte> bytes);

}  // namespace kivpkg
