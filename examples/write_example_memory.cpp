// write_example_memory PACKAGE DIR: the example package's tile memory after a run that went
// wrong, as DIR/tile-N.bin (docs/diagnostics.md), consistent with write_example_profile's run:
// most tiles finished and wrote their outputs, three faulted inside the convolution kernel
// without writing theirs, and the last tile still runs its last step. Each dump holds the whole
// of tile memory from 0x4c000; what the run left zero is a hole, so the files take little disk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/tensor_io.hpp"
#include "kiv_package/tile_dumps.hpp"
#include "kiv_package/triage.hpp"

namespace {

using namespace kiv_package;

constexpr std::uint32_t kFaultPc = 0x4c440;    // conv2d_7x7+0x40
constexpr std::uint32_t kRunningPc = 0x4c158;  // main_loop+0x38, waiting on the store
constexpr std::uint32_t kDonePc = 0x4c130;     // main_loop+0x10, the end of the run
constexpr std::uint32_t kHungTile = 1471;

bool faulted(std::uint32_t tile) { return tile >= 12 && tile <= 14; }

void put_le32(std::vector<std::byte>& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::byte>(value >> (8 * i));
}

// A fixed stream of output bytes, never zero, so that every byte written differs from the
// zeros tile memory held before.
std::byte output_byte(std::uint32_t tile, std::uint64_t i) {
  const std::uint64_t x = (std::uint64_t{tile} << 32 | i) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::byte>((x >> 56) | 1);
}

bool write_dump(const std::filesystem::path& path, std::span<const std::byte> image,
                const std::map<std::uint64_t, std::vector<std::byte>>& pieces) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  for (const auto& [offset, bytes] : pieces) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  out.close();
  if (!out) return false;
  std::error_code error;
  std::filesystem::resize_file(path, kTileMemorySize, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_example_memory PACKAGE DIR\n");
    return 2;
  }
  auto app = Application::read(std::filesystem::path(argv[1]));
  if (!app) {
    std::fprintf(stderr, "write_example_memory: %s: %s\n", argv[1], app.error().message().c_str());
    return 1;
  }
  // Written beside the target and renamed into place, as the example package is.
  const std::filesystem::path dir(argv[2]);
  std::filesystem::path partial = dir;
  partial += ".partial";
  std::error_code error;
  std::filesystem::remove_all(partial, error);
  std::filesystem::create_directories(partial, error);
  if (error) {
    std::fprintf(stderr, "write_example_memory: %s: %s\n", partial.c_str(), error.message().c_str());
    return 1;
  }
  auto loaded = load_images(*app, {}, kTileMemoryBase,
                            [&](const TileImage& tile, std::span<const std::byte> loaded_image)
                                -> std::expected<void, PackageError> {
    std::vector<std::byte> image(loaded_image.begin(), loaded_image.end());
    const std::uint32_t t = tile.physical_tile;
    const TileState state = faulted(t) ? TileState::Faulted : t == kHungTile ? TileState::Running : TileState::Finished;
    const std::uint32_t pc = faulted(t) ? kFaultPc : t == kHungTile ? kRunningPc : kDonePc;
    const std::size_t words = tile.diagnostic_address - kTileMemoryBase;
    if (image.size() < words + kDiagnosticBytes) image.resize(words + kDiagnosticBytes);
    put_le32(image, words, static_cast<std::uint32_t>(state));
    put_le32(image, words + 4, pc);
    // Only the tiles that finished wrote their outputs.
    std::map<std::uint64_t, std::vector<std::byte>> pieces;
    if (state == TileState::Finished) {
      for (const Binding& output : app->outputs) {
        for (const RegionSlice& slice : output.slices) {
          if (slice.tile != t) continue;
          std::vector<std::byte>& bytes = pieces[slice.tile_address - kTileMemoryBase];
          bytes.resize(slice.size);
          for (std::uint64_t i = 0; i < slice.size; ++i) bytes[i] = output_byte(t, slice.file_offset + i);
        }
      }
    }
    if (!write_dump(partial / tile_dump_file_name(t), image, pieces)) {
      return std::unexpected(PackageError::io(std::make_error_code(std::errc::io_error), partial.string()));
    }
    return {};
  });
  if (!loaded) {
    std::fprintf(stderr, "write_example_memory: %s\n", loaded.error().message().c_str());
    std::filesystem::remove_all(partial, error);
    return 1;
  }
  std::filesystem::remove_all(dir, error);
  std::filesystem::rename(partial, dir, error);
  if (error) {
    std::fprintf(stderr, "write_example_memory: %s: %s\n", argv[2], error.message().c_str());
    std::filesystem::remove_all(partial, error);
    return 1;
  }
  return 0;
}
