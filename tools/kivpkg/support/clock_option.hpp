#pragma once

// --clock-mhz, shared by every command that turns cycles into time.

#include <string>

#include <CLI/CLI.hpp>

#include <kiv_package/profile_report.hpp>

namespace kivpkg {

// One rule for every command that turns cycles into time: the library's clock check, in one
// sentence whatever the command.
inline const CLI::Validator kClockMhz(
    [](std::string& text) -> std::string {
      double value = 0;
      if (!CLI::detail::lexical_cast(text, value) ||
          !kiv_package::check_clock(kiv_package::Clock::megahertz(value))) {
        return "must be a frequency in MHz from 2^-53 to 2^53, not " + text;
      }
      return {};
    },
    "MHZ");

}  // namespace kivpkg
