#pragma once

#include <string>
#include <vector>

namespace kivpkg {

// The packages `paths` name, in the order given: a folder stands for every `*.kivpkg` file
// below it, sorted by path; anything else stands for itself (reading it tells what it is).
std::vector<std::string> expand_package_paths(const std::vector<std::string>& paths);

}  // namespace kivpkg
