#pragma once

// .npy files (written as format version 1.0, or 2.0 for a header too long for it): a magic string, a header that is a Python dict literal
// ({'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }) padded with spaces to a multiple
// of 64 bytes, then the array's bytes in C order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivpkg {

// The first bytes of every .npy file.
inline constexpr std::string_view kNpyMagic = "\x93NUMPY";

// Everything before the data of an array of `typestr` ("<f4", "|u1") and `shape`, C order.
std::string npy_header(std::string_view typestr, std::span<const std::uint64_t> shape);

// What a .npy file says before its data.
struct NpyHeader {
  std::string typestr;
  std::vector<std::uint64_t> shape;
  std::size_t size = 0;  // bytes before the data: magic string, version, length and dict
  std::optional<std::uint64_t> data_size;  // bytes the shape holds; none past 2^64 - 1
};

// How many bytes `npy_header_size` needs to see of a file's start (fewer only if the file is
// shorter).
inline constexpr std::size_t kNpyLengthEnd = 12;

// The size of the header of the .npy file that `start` begins (its first kNpyLengthEnd bytes or
// more), from its version and length fields. Refuses a start that is not a .npy file's, or of a
// version not supported.
std::expected<std::size_t, std::string> npy_header_size(std::span<const std::byte> start);

// The header of the .npy file that `start` begins (versions 1.0, 2.0 and 3.0), which must hold
// all of it. Refuses, with the reason, a file that is not one, a header cut short, an array in
// Fortran order, a big-endian type, and a type that is not a plain number's.
std::expected<NpyHeader, std::string> read_npy_header(std::span<const std::byte> start);

// Why `held` bytes of data (none: more than `declared`) are not the `declared` bytes a header's
// shape holds (none: more than 2^64 - 1).
std::string npy_data_mismatch(std::optional<std::uint64_t> declared, std::optional<std::uint64_t> held);

struct NpyArray {
  std::string typestr;
  std::vector<std::uint64_t> shape;
  std::span<const std::byte> data;  // within the file's bytes
};

// The array in a whole .npy file: its header (`read_npy_header`), then data exactly the size its
// shape holds.
std::expected<NpyArray, std::string> read_npy(std::span<const std::byte> file);

}  // namespace kivpkg
