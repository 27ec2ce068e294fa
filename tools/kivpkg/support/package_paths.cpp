#include "kivpkg/support/package_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kivpkg {

namespace fs = std::filesystem;

std::vector<std::string> expand_package_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> packages;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      packages.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    // Unreadable subfolders are skipped rather than ending the whole run.
    for (auto it = fs::recursive_directory_iterator(
             path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code entry_error;
      if (it->path().extension() == ".kivpkg" && !it->is_directory(entry_error)) {
        found.push_back(it->path().string());
      }
    }
    // A folder that cannot be listed is read as a package, so its failure is reported.
    if (error) found.push_back(path);
    std::sort(found.begin(), found.end());
    packages.insert(packages.end(), found.begin(), found.end());
  }
  return packages;
}

std::optional<std::string> folder_without_packages(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code ignored;
    if (fs::is_directory(path, ignored) && expand_package_paths({path}).empty()) return path;
  }
  return std::nullopt;
}

}  // namespace kivpkg
