/*
 * Turns the library's dump errors into messages on a path, for the folder as a whole or for a
 * single dump.
 */
#include "kivpkg/support/tile_dumps.hpp"

#include <system_error>

#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

std::optional<kiv_package::TileDumpFolder> open_dump_folder(const std::string& folder) {
  auto dumps = kiv_package::TileDumpFolder::open(folder);
  if (dumps) return std::move(*dumps);
  const kiv_package::IoError* io = dumps.error().io_error();
  // An error that is not an I/O error gets the zero code, which matches neither condition below,
  // so its own detail is printed.
  const std::error_code code = io ? io->code : std::error_code();
  report_failure(folder, code == std::errc::no_such_file_or_directory ? "no such folder"
                         : code == std::errc::not_a_directory         ? "not a folder"
                                                                      : dumps.error().detail());
  return std::nullopt;
}

void report_dump_failure(const kiv_package::PackageError& error) {
  const kiv_package::IoError* io = error.io_error();
  report_failure(io ? io->path : "", error.detail());
}

}  // namespace kivpkg
