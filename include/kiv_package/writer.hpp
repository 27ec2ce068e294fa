#pragma once

// Writing an Application back out as a package: for tools that produce packages and for users'
// tests. The reader never depends on it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

// Declared only: a user of this header needs Cap'n Proto's headers only to call build_package.
namespace capnp {
class MessageBuilder;
}

namespace kiv_package {

// Fills a fresh `message` with `app`: the accepted header, the compiler version and every
// section, each element at its full struct size. Cap'n Proto's own limits (a list of more than
// 2^29 elements, a blob of 512 MiB or more) are a `Capnp` error; `message` is then partly built.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> build_package(const Application& app,
                                                                           capnp::MessageBuilder& message);

// The functions below build the whole message in memory first and throw std::bad_alloc when the
// system has none left for it.

// The package in the standard stream framing, in memory. For large packages prefer
// `write_package`, which streams the message without a framed copy. A package beyond Cap'n
// Proto's own limits (a list of more than 2^29 items, a blob of 512 MiB) is a `Capnp` error.
[[nodiscard]] KIV_PACKAGE_API std::expected<std::vector<std::byte>, PackageError> package_bytes(
    const Application& app);

// The framed package once it is known to read: written to memory and read back, so the error is
// the one a later read of the file would give (the structural rules, and texts that are not
// UTF-8 or lists too long for the format, which `Application::validate` does not judge).
[[nodiscard]] KIV_PACKAGE_API std::expected<std::vector<std::byte>, PackageError> checked_package_bytes(
    const Application& app);

// Writes the framed package to `fd`, which stays open. Partial writes and interruptions are
// retried; the first other failure is returned, as an `Io` error without a path (or, for a
// package beyond Cap'n Proto's limits, a `Capnp` error before anything is written).
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> write_package(const Application& app, int fd);

// `checked_package_bytes`, then those same bytes written to `path` as `write_package` writes:
// a package that would not read is refused and nothing is touched; the message is built once.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> write_checked_package(
    const Application& app, const std::filesystem::path& path);

// Writes the framed package to `path` whole or not at all, by AtomicFile's rules
// (kiv_package/atomic_file.hpp): on a failure an earlier file stays as it was. A file error is
// an `Io` error carrying `path`.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> write_package(
    const Application& app, const std::filesystem::path& path);

}  // namespace kiv_package
