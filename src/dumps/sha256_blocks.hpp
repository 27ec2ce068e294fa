#pragma once

// The compression function of SHA-256 over whole 64-byte blocks, in two builds: portable C++ and
// the x86 SHA extensions. sha256() picks one at run time; the tests call both.

#include <cstddef>
#include <cstdint>

namespace kiv_package::detail {

using Sha256State = std::uint32_t[8];

// The 64 round constants, in round order.
const std::uint32_t* sha256_round_constants();

void sha256_blocks_portable(Sha256State& state, const std::byte* blocks, std::size_t count);

// Whether this processor has the SHA extensions (and SSSE3 and SSE4.1, which they go with).
bool sha256_x86_available();
// Only where sha256_x86_available() says so.
void sha256_blocks_x86(Sha256State& state, const std::byte* blocks, std::size_t count);

}  // namespace kiv_package::detail
