// What a runtime does with an installed kiv_package: reads a package by its path, loads every
// tile's image through a sink that can fail, makes one tile's image by its number and sums the
// package up. Prints the tile count when all of it behaves.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <span>
#include <vector>

#include <kiv_package/kiv_package.hpp>

namespace kp = kiv_package;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tile_count PACKAGE\n";
    return 2;
  }
  auto app = kp::Application::read(argv[1]);
  if (!app) {
    std::cerr << argv[1] << ": " << app.error().message() << "\n";
    return 1;
  }

  // A device write that fails: the load must end with that error, not report success.
  const kp::PackageError device_gone = std::make_error_code(std::errc::io_error);
  std::size_t written = 0;
  const auto loaded = kp::load_images(*app, {}, kp::kTileMemoryBase,
                                      [&](const kp::TileImage&, std::span<const std::byte>)
                                          -> std::expected<void, kp::PackageError> {
                                        if (++written == 2) return std::unexpected(device_gone);
                                        return {};
                                      });
  if (loaded || loaded.error() != device_gone || written != 2) {
    std::cerr << "a failing sink was not reported\n";
    return 1;
  }

  // One tile's image by its physical number, from a copy of the package too.
  const kp::Application copy = *app;
  const std::uint32_t tile = app->tiles.back().physical_tile;
  const auto image = kp::load_image(copy, tile, {}, kp::kTileMemoryBase);
  const auto assembled = kp::assemble_tile_image(app->tiles.back());
  if (!image || !assembled || *image != *assembled) {
    std::cerr << "tile " << tile << "'s image differs from its assembly\n";
    return 1;
  }

  // The summary cannot fail: it is the value itself.
  const kp::PackageSummary summary = kp::summarize(*app);
  if (summary.tiles != app->tiles.size() || summary.input_bytes.capped) {
    std::cerr << "the summary's figures are not the package's\n";
    return 1;
  }

  // A folder is not a package, and says so as an input/output error.
  const auto folder = kp::Application::read("/");
  if (folder || folder.error().kind() != kp::PackageError::Kind::Io) {
    std::cerr << "a folder read as a package\n";
    return 1;
  }

  // Read unvalidated, then accepted: the same package as the read's.
  auto unvalidated = kp::read_unvalidated(std::filesystem::path(argv[1]));
  const auto accepted = unvalidated ? kp::accept_package(std::move(*unvalidated))
                                    : std::expected<kp::Application, kp::PackageError>(
                                          std::unexpected(unvalidated.error()));
  if (!accepted || *accepted != *app) {
    std::cerr << "the package read unvalidated was not accepted as the same\n";
    return 1;
  }

  // A file that cannot be written is an input/output error naming it.
  const std::filesystem::path nowhere = "/nonexistent-folder/out.kivpkg";
  const auto unwritten = kp::write_package(*app, nowhere);
  if (unwritten || !unwritten.error().io_error() || unwritten.error().io_error()->path != nowhere.string()) {
    std::cerr << "a failed write did not name its file\n";
    return 1;
  }
  std::cout << app->tiles.size() << " tiles\n";
}
