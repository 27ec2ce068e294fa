#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kiv_package/error.hpp"
#include "kiv_package/host_exchange.hpp"

namespace kiv_package {

// Checks one direction of a host call's batch ends against the number of slices in that
// direction: the ends must rise strictly, start above 0, never pass `slice_count` and finish
// exactly at it, so every slice falls in exactly one batch. `direction` is the word the message
// names ("input" or "output"); only the call's name is read from `call`.
std::expected<void, PackageError> validate_host_batch_ends(
    const HostCall& call, std::string_view direction, std::span<const std::uint32_t> ends,
    std::size_t slice_count);

}  // namespace kiv_package
