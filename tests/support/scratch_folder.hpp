#pragma once

// A test's own folder under the system's temporary folder, for the files an end-to-end test
// writes and the programs it runs read: made before each test, removed with all it holds after.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kiv_package::testing {

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The path of `name` (which may hold folders) inside the scratch folder.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes a file there, making the folders on its way, and returns its path.
  std::string write(const std::string& name, const std::vector<std::byte>& bytes);
  std::string write(const std::string& name, std::string_view text);

  std::filesystem::path dir_;
};

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace kiv_package::testing
