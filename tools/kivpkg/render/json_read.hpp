#pragma once

// The JSON dump read back: the layout `dump --json --with-data` writes (docs/json.md) turned into
// an Application, so a package can be edited as JSON and built again.

#include <expected>
#include <string>

#include <kiv_package/application.hpp>

namespace kivpkg {

// Reads `json` (parsed in place, so it is overwritten). Absent fields take their record's
// default; unknown or repeated fields, numbers outside their field's range, and segment bytes
// that disagree with their `data_size` or `data_sha256` are errors. An error reads
// "PATH: what was expected, got what", PATH being the JSON path (`tiles[3].segments[0].address`).
std::expected<kiv_package::Application, std::string> read_json_package(std::string& json);

}  // namespace kivpkg
