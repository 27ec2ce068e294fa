#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kivpkg {

// The packages `paths` name, in the order given: a folder stands for every `*.kivpkg` file
// below it, sorted by path; anything else stands for itself (reading it tells what it is).
std::vector<std::string> expand_package_paths(const std::vector<std::string>& paths);

// The first of `paths` that is a folder holding no package, if any: most likely the wrong
// folder, which the commands refuse rather than report an empty success.
std::optional<std::string> folder_without_packages(const std::vector<std::string>& paths);

}  // namespace kivpkg
