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

std::string keyed_path(std::string_view list, std::string_view key, std::uint64_t value) {
  std::string path(list);
  path += '[';
  path += key;
  path += '=';
  path += std::to_string(value);
  path += ']';
  return path;
}

std::string named_path(std::string_view list, std::string_view key, std::string_view name) {
  std::string path(list);
  path += '[';
  path += key;
  path += '=';
  path += quote_debug(name);
  path += ']';
  return path;
}

std::string child_path(std::string_view parent, std::string_view child) {
  std::string path(parent);
  if (!path.empty()) path += '.';
  path += child;
  return path;
}

}  // namespace kiv_package
