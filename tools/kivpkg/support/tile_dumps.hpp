#pragma once

// The folder of tile memory dumps that --memory names (the library's TileDumpFolder), with
// its failures in kivpkg's words.

#include <optional>
#include <string>

#include <kiv_package/error.hpp>
#include <kiv_package/tile_dumps.hpp>

namespace kivpkg {

// Opens the folder. When it cannot be had, reports "kivpkg: DIR: no such folder" (or "not a
// folder", or the system's sentence) and returns nothing.
std::optional<kiv_package::TileDumpFolder> open_dump_folder(const std::string& folder);

// Reports a dump that could not be read, "kivpkg: PATH: REASON".
void report_dump_failure(const kiv_package::PackageError& error);

}  // namespace kivpkg
