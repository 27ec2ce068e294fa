#pragma once

// Whether an error is the file error a door of the library gives: `Io`, the system's error by
// its meaning (errno's category or the generic one alike) and the path it concerns.

#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "kiv_package/error.hpp"

namespace kiv_package::testing {

inline ::testing::AssertionResult is_io_error(const PackageError& error, std::errc code, const std::string& path) {
  const IoError* io = error.io_error();
  if (io && io->code == code && io->path == path) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error.debug() << " on \"" << (io ? io->path : "") << "\", not "
                                       << std::make_error_code(code).message() << " on \"" << path << "\"";
}

}  // namespace kiv_package::testing
