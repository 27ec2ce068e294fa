// A package's loaded images written as a folder of dumps, all of them or none.

#include "kiv_package/tile_dumps.hpp"

namespace kiv_package {

std::expected<void, PackageError> write_tile_dumps(AtomicFileSet& folder, const Application& app,
                                                   std::span<const HostTensor> tensors, std::uint32_t load_base) {
  auto loaded = load_images(app, tensors, load_base,
                            [&](const TileImage& tile, std::span<const std::byte> image) {
                              return folder.write(tile_dump_file_name(tile.physical_tile), image);
                            });
  if (!loaded) return loaded;
  return folder.commit();
}

}  // namespace kiv_package
