#pragma once

#include <expected>
#include <vector>

#include "decode/decoders.hpp"
#include "read/message_share.hpp"

namespace kiv_package::detail {

// Segment bytes at least this share of the message are shared with it rather than copied.
inline constexpr std::size_t kShareNumerator = 3, kShareDenominator = 4;

// `read_tiles` for the read pipeline, which holds the message: when the segments' bytes are most
// of `message` (the buffer the list lies in), every segment keeps a view into it and a share of
// it instead of a copy.
std::expected<std::vector<TileImage>, PackageError> read_tiles_sharing(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget, const MessageShare& message);

}  // namespace kiv_package::detail
