/*
 * Builds the text that locates a record: a list with an index or a key in brackets, and a dot
 * between parent and child. Keys with numbers and keys with names share one helper; names are
 * passed through `quote_debug` first.
 */
#include "kiv_package/record_path.hpp"

#include "kiv_package/error.hpp"

namespace kiv_package {

std::string indexed_path(std::string_view list, std::uint64_t index) {
  std::string path(list);
  path += '[';
  path += std::to_string(index);
  path += ']';
  return path;
}

namespace {

std::string key_path(std::string_view list, std::string_view key, std::string_view value,
                     std::uint64_t occurrence) {
  std::string path(list);
  path += '[';
  path += key;
  path += '=';
  path += value;
  // Zero is left out: list `a`, key `id` and value 7 give `a[id=7]`, while occurrence 2 gives
  // `a[id=7,2]`.
  if (occurrence != 0) {
    path += ',';
    path += std::to_string(occurrence);
  }
  path += ']';
  return path;
}

}  // namespace

std::string keyed_path(std::string_view list, std::string_view key, std::uint64_t value,
                       std::uint64_t occurrence) {
  return key_path(list, key, std::to_string(value), occurrence);
}

std::string named_path(std::string_view list, std::string_view key, std::string_view name,
                       std::uint64_t occurrence) {
  return key_path(list, key, quote_debug(name), occurrence);
}

std::string child_path(std::string_view parent, std::string_view child) {
  std::string path(parent);
  // An empty parent adds no leading dot.
  if (!path.empty()) path += '.';
  path += child;
  return path;
}

}  // namespace kiv_package
