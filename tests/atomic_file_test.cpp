// Files written whole or not at all: AtomicFile's rules, the set of files in one folder, and
// write_package by path, which goes through them.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/atomic_file.hpp"
#include "kiv_package/writer.hpp"
#include "support/in_child.hpp"
#include "support/io_error.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;

// A view and not a copy, so the text must outlive the span. The string literals passed in these
// tests do.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

using testing::in_child;
using testing::names_in;

using testing::is_io_error;

// Adds a helper that takes one file through create, write and commit, so most tests can speak of
// replacing a file in a single call.
class AtomicFileTest : public testing::ScratchFolderTest {
 protected:
  // Writes `text` to `path` through AtomicFile.
  std::expected<void, PackageError> replace(const fs::path& path, std::string_view text) {
    auto file = AtomicFile::create(path);
    if (!file) return std::unexpected(file.error());
    // Expects the few bytes of a test text to go out in one call, and counts a short write as a
    // failure too.
    if (::write(file->fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return std::unexpected(PackageError::io(std::error_code(errno, std::system_category()), path.string()));
    }
    // The target changes only here; the early returns above drop the file uncommitted.
    return file->commit();
  }
};

// Replacement puts a new file under the old name, so mode and owner must be carried over
// explicitly. A second hard link tells the two approaches apart: writing into the existing file
// would change the link's content as well.
TEST_F(AtomicFileTest, AReplacedFileKeepsModeAndOwnerAndLeavesOtherHardLinksAlone) {
  const std::string target = write("out", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // As root the owner can be kept; elsewhere the file is the user's own anyway.
  const bool root = ::geteuid() == 0;
  // Bare numbers suffice, as chown does not need the ids to belong to existing accounts.
  if (root) ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  fs::create_hard_link(target, path("other"));

  ASSERT_TRUE(replace(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, leaving permissions and the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(testing::read_file(path("other")), "old");
  // The full listing also shows that no temporary was left in the folder.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"other", "out"}));
}

// A temporary is often created with tighter permissions, so the final mode has to be worked out
// from the umask. With 027 the expected mode is 0666 & ~027 = 0640; with 0 it stays 0666.
TEST_F(AtomicFileTest, ANewFileGetsMode0666UnderTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{027}}) {
    const fs::path target = path("new-" + std::to_string(mask));
    // The umask belongs to the whole process, so it is put back before the assertions, which may
    // leave the test early.
    const mode_t before = ::umask(mask);
    const auto written = replace(target, "x");
    ::umask(before);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
}

// Covers a link to an existing file and one whose target does not exist yet. In both cases the
// file behind the link is written and the link itself remains.
TEST_F(AtomicFileTest, ASymbolicLinkIsFollowedAndStays) {
  write("real", "old");
  fs::create_symlink("real", path("link"));
  fs::create_directories(path("sub"));
  // A relative target is resolved from the folder holding the link, so this one points to
  // `missing` beside `sub`, not inside it. Resolving it from the working directory would put the
  // file elsewhere.
  fs::create_symlink("../missing", path("sub/dangling"));

  ASSERT_TRUE(replace(path("link"), "new"));
  ASSERT_TRUE(replace(path("sub/dangling"), "made"));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_TRUE(fs::is_symlink(path("sub/dangling")));
  EXPECT_EQ(testing::read_file(path("real")), "new");
  EXPECT_EQ(testing::read_file(path("missing")), "made");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link", "missing", "real", "sub"}));
}

// At this length no suffix can be added to the name, so the temporary cannot be called after its
// target plus something. The first call creates the file and the second replaces it.
TEST_F(AtomicFileTest, ANameOfNameMaxCharactersWorks) {
  const std::string name(NAME_MAX, 'n');
  ASSERT_TRUE(replace(path(name), "one"));
  ASSERT_TRUE(replace(path(name), "two"));
  EXPECT_EQ(testing::read_file(path(name)), "two");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{name});
}

TEST_F(AtomicFileTest, AFileTheUserMayNotWriteIsRefused) {
  // Root may write anything, so the writer runs as nobody, in a folder nobody may write to: the
  // rename alone would succeed there.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string target = write("read-only", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Giving up root cannot be undone, so it happens in a child process and the test itself keeps
  // its rights. The lambda's result comes back as the status: 0 for the expected refusal, 1 for
  // anything else, 77 when the user could not be changed.
  const int status = in_child([&] {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 77;
    const auto written = replace(target, "new");
    return !written && is_io_error(written.error(), std::errc::permission_denied, target) ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"read-only"});
}

// Two ways of not finishing: the file is dropped without a commit, and a write fails midway. Both
// must leave the old content and a folder without temporaries.
TEST_F(AtomicFileTest, AnUncommittedOrFailedFileLeavesTheOldOneAndNoTemporary) {
  const std::string target = write("out", "old");
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->fd(), "new", 3), 3);
    EXPECT_EQ(names_in(dir_).size(), 2u);  // the temporary beside the target
  }
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out"});

  // write_package under a file size limit smaller than the package.
  Application app;
  app.tiles.push_back({.physical_tile = 0, .entry_point = 0x4c000});
  app.tiles[0].segments.push_back(
      {.address = 0x4c000, .memory_size = 4096, .data = SharedBytes(std::vector<std::byte>(4096, std::byte{7}))});
  // The signal setting and the file size limit act on the whole process, so they are confined to a
  // child.
  const int status = in_child([&] {
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // write fails with EFBIG instead and the error can be examined.
    std::signal(SIGXFSZ, SIG_IGN);
    // The segment's 4096 bytes alone exceed 512, so the write is sure to hit the limit. The first
    // call may still store 512 bytes, which leaves a partly written temporary to clean up.
    const rlimit limit{512, 512};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const auto written = write_package(app, target);
    // The error has to name the target, although the failing write knew only a descriptor.
    return !written && is_io_error(written.error(), std::errc::file_too_large, target) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out"});
}

TEST_F(AtomicFileTest, PendingTemporariesAreRemovedOnRequest) {
  // More than one block of the registry, from a single file and a set of files alike.
  auto single = AtomicFile::create(path("single"));
  ASSERT_TRUE(single);
  auto set = AtomicFileSet::open(path("set"));
  ASSERT_TRUE(set);
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(set->write("f" + std::to_string(i), bytes_of("x")));
  // All 150 are still temporaries, as the set has not been committed.
  EXPECT_EQ(names_in(path("set")).size(), 150u);

  // Called while both handles are still alive, so the removal cannot be the work of their
  // destructors.
  remove_pending_temporaries();
  // Only files are removed: the folder opened for the set stays, now empty.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"set"});
  EXPECT_TRUE(names_in(path("set")).empty());
}

// Renaming a temporary over a device would replace the device node with a regular file, so writes
// go straight to it and commit has nothing to move.
TEST_F(AtomicFileTest, ADeviceIsWrittenInPlace) {
  auto file = AtomicFile::create("/dev/null");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->in_place());
  EXPECT_EQ(::write(file->fd(), "x", 1), 1);
  EXPECT_TRUE(file->commit());
}

// The first round replaces one file and creates the other, the second replaces both. The file
// outside the set must come through untouched, and the 0600 mode must survive both rounds.
TEST_F(AtomicFileTest, ASetReplacesItsFilesAndLeavesOthersAlone) {
  write("out/tile-0.bin", "old 0");
  write("out/notes.txt", "mine");
  ASSERT_EQ(::chmod(path("out/tile-0.bin").c_str(), 0600), 0);
  for (int round = 0; round < 2; ++round) {
    auto set = AtomicFileSet::open(path("out"));
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->write("tile-0.bin", bytes_of("new 0")));
    ASSERT_TRUE(set->write("tile-1.bin", bytes_of("new 1")));
    // Nothing is in place before the commit.
    EXPECT_EQ(testing::read_file(path("out/tile-0.bin")), round == 0 ? "old 0" : "new 0");
    ASSERT_TRUE(set->commit());
  }
  EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"notes.txt", "tile-0.bin", "tile-1.bin"}));
  EXPECT_EQ(testing::read_file(path("out/tile-0.bin")), "new 0");
  EXPECT_EQ(testing::read_file(path("out/tile-1.bin")), "new 1");
  EXPECT_EQ(testing::read_file(path("out/notes.txt")), "mine");
  EXPECT_EQ(fs::status(path("out/tile-0.bin")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicFileTest, ASetNotCommittedLeavesNoFolderItCreated) {
  write("kept/old.bin", "old");
  // The first folder does not exist, so both of its levels have to be created and removed again.
  // The second exists beforehand and must stay, with its old file. Each set is dropped uncommitted
  // at the end of its iteration.
  for (const std::string folder : {"made/deeper", "kept"}) {
    SCOPED_TRACE(folder);
    auto set = AtomicFileSet::open(path(folder));
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->write("tile-0.bin", bytes_of("new")));
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"kept"});
  EXPECT_EQ(names_in(path("kept")), std::vector<std::string>{"old.bin"});

  write("a-file", "x");
  // A regular file stands where the folder should be, so opening fails at once, before any file is
  // written.
  const auto refused = AtomicFileSet::open(path("a-file"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_io_error(refused.error(), std::errc::not_a_directory, path("a-file")));
}

}  // namespace
}  // namespace kiv_package
