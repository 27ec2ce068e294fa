// Application::read: framing, header, sections in their fixed order, validation last.
//
// Ownership: the message is read into one buffer held by a shared pointer. Every record is a
// copy, except segment bytes when they are most of the message: then each `Segment::data` views
// the buffer and holds a share of it (see decode_tiles.cpp). Once decoding is over, the reader is
// dropped and every whole page of the buffer that holds no segment bytes is given back, so a
// package of big images costs about its size in memory; when no segment shares the buffer, it
// is freed with the message.

#include <algorithm>
#include <string>
#include <tuple>

#include "pipeline/reader_options.hpp"
#include "decode/decode_tiles.hpp"
#include "core/capnp_boundary.hpp"
#include "core/header_rule.hpp"
#include "read/framing.hpp"
#include "decode/decoders.hpp"
#include "kiv_package/diagnostics.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "decode/text.hpp"

namespace kiv_package {

namespace {

using diagnostics::Level;
// Diagnostic events carry the library's name as their target.
constexpr std::string_view kEventTarget = "kiv_package";

using detail::incompatible_header;

// The header is compared field by field and stops at the first mismatch, so `target` is never
// even read when the schema version is already wrong.
std::expected<void, PackageError> check_header(wire::Application::Reader root) {
  if (root.getSchemaVersion() != kSchemaVersion) return std::unexpected(incompatible_header());
  auto target = detail::copy_text(root.getTarget());
  if (!target) return std::unexpected(std::move(target.error()));
  if (*target != kTarget) return std::unexpected(incompatible_header());
  if (root.getTileMemoryBase() != kTileMemoryBase) return std::unexpected(incompatible_header());
  if (root.getTileMemorySize() != kTileMemorySize) return std::unexpected(incompatible_header());
  return {};
}

// One section of the package: the field it fills and the call that decodes it.
template <typename Field, typename Decode>
struct Section {
  Field Application::*field;
  Decode decode;
};
template <typename Field, typename Decode>
Section<Field, Decode> section(Field Application::*field, Decode decode) {
  return {field, decode};
}

// Decodes one section into its field; false, with the error kept, when it fails.
template <typename Field, typename Decode>
bool store(Application& app, const Section<Field, Decode>& section,
           std::expected<void, PackageError>& result) {
  std::expected<Field, PackageError> decoded = section.decode();
  if (!decoded) {
    result = std::unexpected(std::move(decoded.error()));
    return false;
  }
  app.*section.field = std::move(*decoded);
  return true;
}

// Decodes the compiler version and every section, in their fixed order.
std::expected<Application, PackageError> decode_sections(wire::Application::Reader root,
                                                         ElementBudget& budget,
                                                         const detail::MessageShare& message) {
  auto compiler = detail::copy_text(root.getCompilerVersion());
  if (!compiler) return std::unexpected(std::move(compiler.error()));

  Application app;
  app.compiler_version = std::move(*compiler);
  // Sections in their fixed order: the first failing section decides the error, and no later
  // one is touched. Obtaining a section's pointer may throw (a pointer of the wrong kind); the
  // caller's guard turns that into the pipeline's own `Capnp` error.
  const auto sections = std::tuple{
      section(&Application::tiles, [&] { return detail::read_tiles_sharing(root.getTiles(), budget, message); }),
      section(&Application::inputs, [&] { return read_bindings(root.getInputs(), budget); }),
      section(&Application::outputs, [&] { return read_bindings(root.getOutputs(), budget); }),
      section(&Application::weights, [&] { return read_bindings(root.getWeights(), budget); }),
      section(&Application::host_exchange, [&] { return read_host_exchange(root.getHostExchange(), budget); }),
      section(&Application::entry_points, [&] { return read_entry_points(root.getEntryPoints(), budget); }),
      section(&Application::device_config_writes,
              [&] { return read_device_config_writes(root.getDeviceConfigWrites(), budget); }),
      section(&Application::profile_tiles, [&] { return read_profile_tiles(root.getProfileTiles(), budget); }),
      section(&Application::debug_symbols, [&] { return read_debug_symbols(root.getDebugSymbols(), budget); }),
      section(&Application::debug_regions, [&] { return read_debug_regions(root.getDebugRegions(), budget); }),
  };
  std::expected<void, PackageError> result;
  std::apply([&](const auto&... each) { (store(app, each, result) && ...); }, sections);
  if (!result) return std::unexpected(std::move(result.error()));
  return app;
}

std::expected<Application, PackageError> decode(wire::Application::Reader root,
                                                ElementBudget& budget,
                                                const detail::MessageShare& message) {
  if (auto header = check_header(root); !header) return std::unexpected(std::move(header.error()));
  return decode_sections(root, budget, message);
}

// The header as it stands, for lint to judge; only a `target` that cannot be read as text
// fails here.
std::expected<PackageHeader, PackageError> read_header(wire::Application::Reader root) {
  PackageHeader header;
  header.schema_version = root.getSchemaVersion();
  auto target = detail::copy_text(root.getTarget());
  if (!target) return std::unexpected(std::move(target.error()));
  header.target = std::move(*target);
  header.tile_memory_base = root.getTileMemoryBase();
  header.tile_memory_size = root.getTileMemorySize();
  return header;
}

// Counts what follows the message. A stream that cannot tell its size is read forward, up to
// kTrailingBytesCounted, so an endless stream cannot hold the read forever.
void count_trailing_bytes(InputStream& input, UnvalidatedPackage& package) {
  if (auto remaining = input.remaining()) {
    package.trailing_bytes = *remaining;
    return;
  }
  std::byte buffer[64 * 1024];
  std::uint64_t count = 0;
  while (count <= kTrailingBytesCounted) {
    auto read = input.read_some(buffer);
    if (!read || *read == 0) break;
    count += *read;
  }
  package.trailing_bytes = std::min(count, kTrailingBytesCounted);
  package.trailing_bytes_exact = count <= kTrailingBytesCounted;
}

// Every segment's bytes, wherever they live; the message keeps the pages these fall on.
std::vector<std::span<const std::byte>> segment_bytes(const Application& app) {
  std::vector<std::span<const std::byte>> bytes;
  for (const TileImage& tile : app.tiles) {
    for (const Segment& segment : tile.segments) bytes.push_back(segment.data.span());
  }
  return bytes;
}

}  // namespace

capnp::ReaderOptions capnp_reader_options() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  options.nestingLimit = 64;
  return options;
}

namespace {

// Frames and decodes, the header first. Takes the stream over and releases it.
std::expected<Application, PackageError> read_decoded(std::unique_ptr<InputStream> input) {
  const capnp::ReaderOptions options = capnp_reader_options();
  // No stream at all is the caller's input/output fault, not a malformed message.
  if (!input) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto message = detail::FramedMessage::read(*input, options);
  input.reset();  // everything the read needs is in the message buffer now
  if (!message) return std::unexpected(std::move(message.error()));
  ElementBudget budget(message->total_words());
  auto decoded = detail::capnp_guard([&] {
    return decode(message->reader().getRoot<wire::Application>(), budget, message->share());
  });
  if (!decoded) return decoded;
  message->close(segment_bytes(*decoded));
  return decoded;
}

// Frames, decodes and validates.
std::expected<Application, PackageError> read_package(std::unique_ptr<InputStream> input) {
  auto decoded = read_decoded(std::move(input));
  if (!decoded) return decoded;
  if (auto valid = decoded->validate(); !valid) return std::unexpected(std::move(valid.error()));
  return decoded;
}

}  // namespace

std::expected<Application, PackageError> Application::read(std::unique_ptr<InputStream> input) {
  diagnostics::emit(Level::Info, kEventTarget, "reading application package");
  auto app = read_package(std::move(input));
  if (!app) return app;

  const diagnostics::Field fields[] = {
      {"tiles", static_cast<std::uint64_t>(app->tiles.size())},
      {"compiler", std::string_view(app->compiler_version)},
  };
  diagnostics::emit(Level::Info, kEventTarget, "application package read", fields);
  return app;
}

std::expected<Application, PackageError> Application::read(const std::filesystem::path& path) {
  auto input = FileInput::open(path);
  if (!input) {
    // The read's events frame a failed open too, as they frame every other failure.
    diagnostics::emit(Level::Info, kEventTarget, "reading application package");
    return std::unexpected(std::move(input.error()));
  }
  return read(std::move(*input));
}

std::expected<Application, PackageError> read_without_validation(std::unique_ptr<InputStream> input) {
  return read_decoded(std::move(input));
}

std::expected<UnvalidatedPackage, PackageError> read_unvalidated(
    std::unique_ptr<InputStream> input) {
  if (!input) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto message = detail::FramedMessage::read(*input, capnp_reader_options());
  if (!message) return std::unexpected(std::move(message.error()));
  UnvalidatedPackage package;
  count_trailing_bytes(*input, package);
  input.reset();
  ElementBudget budget(message->total_words());
  auto decoded = detail::capnp_guard([&]() -> std::expected<void, PackageError> {
    const auto root = message->reader().getRoot<wire::Application>();
    auto header = read_header(root);
    if (!header) return std::unexpected(std::move(header.error()));
    package.header = std::move(*header);
    auto app = decode_sections(root, budget, message->share());
    if (!app) return std::unexpected(std::move(app.error()));
    package.application = std::move(*app);
    return {};
  });
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  message->close(segment_bytes(package.application));
  return package;
}

}  // namespace kiv_package
