#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "kivpkg/support/address.hpp"

namespace kivpkg {

// Accepts an option value only when `parse_address` does, so a bad address is a usage error.
inline CLI::Validator address_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return parse_address(text) ? std::string() : "not a 32-bit address in decimal or 0x-hex: " + text;
      },
      "ADDRESS");
}

}  // namespace kivpkg
