#include "kiv_package/decoders.hpp"

namespace kiv_package {

// Placeholder until the decoder lands.
std::expected<std::vector<TileImage>, PackageError> read_tiles(capnp::List<wire::TileImage>::Reader, ElementBudget&) { return {}; }

}  // namespace kiv_package
