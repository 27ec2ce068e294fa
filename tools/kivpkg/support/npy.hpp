#pragma once

// .npy files (written as format version 1.0, or 2.0 for a header too long for it): a magic string, a header that is a Python dict literal
// ({'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }) padded with spaces to a multiple
// of 64 bytes, then the array's bytes in C order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivpkg {

// Everything before the data of an array of `typestr` ("<f4", "|u1") and `shape`, C order.
std::string npy_header(std::string_view typestr, std::span<const std::uint64_t> shape);

struct NpyArray {
  std::string typestr;
  std::vector<std::uint64_t> shape;
  std::span<const std::byte> data;  // within the file's bytes
};

// The array in a whole .npy file (versions 1.0, 2.0 and 3.0). Refuses, with the reason, a file
// that is not one, an array in Fortran order, a big-endian type, and data that is not exactly
// the shape's size.
std::expected<NpyArray, std::string> read_npy(std::span<const std::byte> file);

}  // namespace kivpkg
