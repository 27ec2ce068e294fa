#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivpkg {

// A 32-bit tile address written in decimal or as 0x-hex (either case): the whole text, no
// sign, no spaces, nothing past 0xffffffff. Nothing for anything else.
std::optional<std::uint32_t> parse_address(std::string_view text);

}  // namespace kivpkg
