/*
 * Formats the bracketed parts of a record path, from a list position or from a key.
 */
#include "kivpkg/render/record_path.hpp"

#include <fmt/format.h>

#include <kiv_package/error.hpp>

namespace kivpkg {

std::string path_position(std::size_t position) { return fmt::format("[{}]", position); }

std::string path_key(std::string_view field, std::uint64_t value, std::size_t occurrence) {
  // Occurrence 0 is left out, so a unique key stays short: [physical_tile=3], then
  // [physical_tile=3,1] for the second record with that key.
  return occurrence == 0 ? fmt::format("[{}={}]", field, value)
                         : fmt::format("[{}={},{}]", field, value, occurrence);
}

std::string path_key(std::string_view field, std::string_view value, std::size_t occurrence) {
  const std::string quoted = kiv_package::quote_debug(value);
  return occurrence == 0 ? fmt::format("[{}={}]", field, quoted)
                         : fmt::format("[{}={},{}]", field, quoted, occurrence);
}

}  // namespace kivpkg
