#pragma once

// --clock-mhz, shared by every command that turns cycles into time.

#include <cmath>
#include <string>

#include <CLI/CLI.hpp>

namespace kivpkg {

// A clock is a finite frequency above zero, in hertz too; anything else would make every time
// inf or nan.
inline const CLI::Validator kClockMhz(
    [](std::string& text) -> std::string {
      double value = 0;
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value * 1e6) || value <= 0) {
        return "must be a frequency in MHz above 0, not " + text;
      }
      return {};
    },
    "MHZ");

}  // namespace kivpkg
