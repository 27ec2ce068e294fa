#pragma once

// The read pipeline without its judgement: a package decoded but not compared with the supported
// device layout nor validated, for the tools that report on a package whatever it holds (lint,
// the report), and one whose header was tested but that is not validated, for the tools that
// show one (dump, info, diff).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/input.hpp"

namespace kiv_package {

// The four header fields of a package, as read.
struct PackageHeader {
  std::uint32_t schema_version = 0;
  std::string target;
  std::uint32_t tile_memory_base = 0;
  std::uint32_t tile_memory_size = 0;
  friend bool operator==(const PackageHeader&, const PackageHeader&) = default;
};

// The header of the one supported device layout: what a read accepts.
inline PackageHeader supported_header() {
  return {kSchemaVersion, std::string(kTarget), kTileMemoryBase, kTileMemorySize};
}

// A package decoded but not judged: the header is kept instead of compared, and the bytes that
// follow the message are counted.
struct UnvalidatedPackage {
  Application application;
  PackageHeader header;
  // Bytes after the message. A stream that cannot tell its size is read up to
  // kTrailingBytesCounted bytes past the message; `trailing_bytes_exact` is false when it holds
  // more than that.
  std::uint64_t trailing_bytes = 0;
  bool trailing_bytes_exact = true;
};
inline constexpr std::uint64_t kTrailingBytesCounted = std::uint64_t{1} << 20;

// Reads one package from `input` like `Application::read`, without the header test and without
// validation. Decoding failures (`Capnp`, `Utf8`, `SchemaEnum`) are still the result: nothing
// after them can be decoded.
[[nodiscard]] KIV_PACKAGE_API std::expected<UnvalidatedPackage, PackageError> read_unvalidated(
    std::unique_ptr<InputStream> input);
// Reads the package file `path` so. A file that cannot be opened, or a folder, is an `Io` error
// carrying the path.
[[nodiscard]] KIV_PACKAGE_API std::expected<UnvalidatedPackage, PackageError> read_unvalidated(
    const std::filesystem::path& path);

// Reads one package from `input` as `Application::read` does, all but the validation: the
// framing, the header test (a header of another layout is its `Invalid` error, before any
// section is decoded), then every section; nothing after the message is read. A read fails
// exactly when this fails or `validate()` then does, with the same error, so a tool can show a
// package that does not validate and tell it from one that does not decode.
[[nodiscard]] KIV_PACKAGE_API std::expected<Application, PackageError> read_without_validation(
    std::unique_ptr<InputStream> input);
// Reads the package file `path` so. A file that cannot be opened, or a folder, is an `Io` error
// carrying the path.
[[nodiscard]] KIV_PACKAGE_API std::expected<Application, PackageError> read_without_validation(
    const std::filesystem::path& path);

// The header test of a read: `Invalid` "incompatible package header" unless `header` is
// `supported_header()`.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_header(const PackageHeader& header);

// Judges `package` as a read judges what it decodes: the header test, then the structural rules
// (`Application::validate`); the first that fails is the result.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_accepted(const UnvalidatedPackage& package);

// The package's application, moved out of `package`, once `check_accepted` passes it; else its
// error. What a read would have returned, but for a package with a wrong header whose sections
// do not decode either: a read stops at the header, `read_unvalidated` at the sections.
[[nodiscard]] KIV_PACKAGE_API std::expected<Application, PackageError> accept_package(UnvalidatedPackage&& package);

}  // namespace kiv_package
