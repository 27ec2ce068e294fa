#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <system_error>

namespace kivpkg {

// Writes `bytes` to the file at `path`, created or truncated, or to standard output for "-".
std::error_code write_output_file(const std::string& path, std::span<const std::byte> bytes);

}  // namespace kivpkg
