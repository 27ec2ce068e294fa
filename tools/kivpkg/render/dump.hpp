#pragma once

// Every record of a package, streamed: the text dump for people and the JSON dump for scripts
// (layout in docs/json.md). Neither builds the whole output in memory.

#include <ostream>
#include <system_error>

#include <kiv_package/application.hpp>

namespace kivpkg {

// Returns the failure when `out` refused a write (the rest of the dump is then dropped).
std::error_code write_text_dump(const kiv_package::Application& app, std::ostream& out, bool with_data);

// One JSON object, valid whatever the package's texts hold. Fails as above.
std::error_code write_json_dump(const kiv_package::Application& app, std::ostream& out, bool with_data);

}  // namespace kivpkg
