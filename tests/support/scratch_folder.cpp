/*
 * Gives each test a fresh folder under the system's temporary directory and removes it with its
 * contents afterwards. SetUp must have set dir_ before write is called, since files are placed
 * relative to it.
 */
#include "support/scratch_folder.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>

namespace kiv_package::testing {

namespace fs = std::filesystem;

void ScratchFolderTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "kiv_test_XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so dir_ is taken from it only afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ScratchFolderTest::TearDown() {
  // dir_ is still empty when SetUp failed, as TearDown runs even then.
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::string ScratchFolderTest::write(const std::string& name, const std::vector<std::byte>& bytes) {
  return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ScratchFolderTest::write(const std::string& name, std::string_view text) {
  const fs::path file = dir_ / name;
  // Lets `name` contain folders, such as "a/b.bin".
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is flushed before its
  // path is returned.
  std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return file.string();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::ranges::sort(names);
  return names;
}

}  // namespace kiv_package::testing
