#pragma once

// How dumps show a segment's bytes: a SHA-256 for comparing, base64 for carrying them.

#include <cstddef>
#include <span>
#include <string>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// Lowercase hex of the SHA-256 of `bytes`.
std::string sha256_hex(std::span<const std::byte> bytes);

// Appends the standard base64 of `bytes` (with padding) piece by piece, so a segment of a
// gigabyte never needs a second gigabyte-sized copy.
void append_base64(OutputBuffer& out, std::span<const std::byte> bytes);

}  // namespace kivpkg
