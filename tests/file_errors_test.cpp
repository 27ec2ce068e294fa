// Every door of the library that opens, maps or writes a file fails with an `Io` error that
// carries the path as the caller named it; the writer's Cap'n Proto failures are `Capnp` errors.

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <capnp/message.h>
#include <gtest/gtest.h>

#include "kiv_package/atomic_file.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/mapped_file.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "kiv_package/writer.hpp"
#include "support/in_child.hpp"
#include "support/io_error.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package::testing {
namespace {

namespace fs = std::filesystem;

// Only whether a door failed and how.
template <typename T>
std::expected<void, PackageError> outcome(const std::expected<T, PackageError>& result) {
  // Dropping the value lets doors that return different types share one column of the case table.
  // Only the error is copied out; an opened file or mapping goes away with the temporary result
  // inside the case's lambda.
  if (!result) return std::unexpected(result.error());
  return {};
}

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// One tile with an entry point and no segments. The write cases use it with paths that cannot be
// written, and the builder test adds a segment to it.
Application one_tile() {
  Application app;
  app.tiles.push_back({.physical_tile = 0, .entry_point = 0x4c000});
  return app;
}

class FileErrors : public ScratchFolderTest {};

TEST_F(FileErrors, EveryDoorNamesThePath) {
  write("a-file", "x");
  // Creates both `folder` and `folder/taken`. The cases lean on this layout: a path below the
  // regular file `a-file` gives not_a_directory, `taken` is a folder where a set wants to put a
  // file, and `missing` must not exist.
  fs::create_directories(path("folder/taken"));
  const struct {
    std::string door;
    // Run in the loop below, not while the table is built, so each door is tried against the
    // finished layout.
    std::function<std::expected<void, PackageError>()> call;
    std::errc code;
    // The path the error must carry, spelled as the caller gave it: a trailing slash stays and an
    // empty path stays empty. For a set's write it is the folder joined with the name, as in
    // `folder/sub/x`.
    std::string path;
  } cases[] = {
      {"FileInput::open", [&] { return outcome(FileInput::open(path("missing"))); },
       std::errc::no_such_file_or_directory, path("missing")},
      {"FileInput::open of a folder", [&] { return outcome(FileInput::open(path("folder"))); },
       std::errc::is_a_directory, path("folder")},
      {"read_unvalidated", [&] { return outcome(read_unvalidated(fs::path(path("missing")))); },
       std::errc::no_such_file_or_directory, path("missing")},
      {"MappedFile::open", [&] { return outcome(MappedFile::open(path("folder"))); }, std::errc::is_a_directory,
       path("folder")},
      {"write_package", [&] { return write_package(one_tile(), fs::path(path("missing/p.kivpkg"))); },
       std::errc::no_such_file_or_directory, path("missing/p.kivpkg")},
      {"write_package to a folder", [&] { return write_package(one_tile(), fs::path(path("folder") + "/")); },
       std::errc::is_a_directory, path("folder") + "/"},
      {"write_package to an empty path", [&] { return write_package(one_tile(), fs::path()); },
       std::errc::no_such_file_or_directory, ""},
      {"AtomicFile::create", [&] { return outcome(AtomicFile::create(path("a-file/x"))); },
       std::errc::not_a_directory, path("a-file/x")},
      {"AtomicFileSet::open", [&] { return outcome(AtomicFileSet::open(path("a-file"))); },
       std::errc::not_a_directory, path("a-file")},
      {"AtomicFileSet::write of a path",
       [&] { return AtomicFileSet::open(path("folder"))->write("sub/x", bytes_of("x")); },
       std::errc::invalid_argument, path("folder/sub/x")},
      {"AtomicFileSet::write over a folder",
       [&] { return AtomicFileSet::open(path("folder"))->write("taken", bytes_of("x")); },
       std::errc::is_a_directory, path("folder/taken")},
  };
  for (const auto& c : cases) {
    const auto result = c.call();
    // Stops the test when a door succeeds, because there is then no error to look at. A wrong code
    // or path only marks the case as failed, and the remaining doors still run.
    ASSERT_FALSE(result) << c.door;
    EXPECT_TRUE(is_io_error(result.error(), c.code, c.path)) << c.door;
  }
}

TEST_F(FileErrors, ACommitNamesTheFileOrTheSet) {
  // The renames fail in a folder that may no longer be written; root writes anyway, so the
  // writer runs as nobody, in a folder of its own.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string own = path("own");
  // The child answers through its exit status: 0 is a pass, 1 a commit that succeeded or failed
  // with the wrong code or path, 2 to 4 a setup step that failed, and 77 that it could not change
  // user.
  const int status = in_child([&] {
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 77;
    // Made after the change of user, so the child owns the folder and may change its mode below.
    if (::mkdir(own.c_str(), 0755) != 0) return 2;
    auto file = AtomicFile::create(own + "/one");
    auto set = AtomicFileSet::open(own);
    if (!file || !set || !set->write("two", bytes_of("2"))) return 3;
    // Everything is opened and written before the write permission goes, which leaves the commits
    // as the steps that can fail. Mode 0555 still allows lookups.
    if (::chmod(own.c_str(), 0555) != 0) return 4;
    const auto one = file->commit();
    const auto two = set->commit();
    // The single file's error names its destination, `own/one`, while the set's error names the
    // folder and not its member `two`.
    const bool named = !one && is_io_error(one.error(), std::errc::permission_denied, own + "/one") && !two &&
                       is_io_error(two.error(), std::errc::permission_denied, own);
    return named ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(status, 0);
}

TEST(BuildPackage, CapnProtosFailureIsACapnpError) {
  // A builder that holds 16 words and refuses to grow: the first segment's data does not fit.
  Application app = one_tile();
  app.tiles[0].segments.push_back(
      {.address = 0x4c000, .memory_size = 4096, .data = SharedBytes(std::vector<std::byte>(4096, std::byte{7}))});
  // Zeroed because Cap'n Proto expects the memory handed to a builder to be all zero.
  capnp::word words[16] = {};
  // The segment's 4096 bytes take 512 words, far more than the 16 given here, and this builder
  // cannot allocate another segment.
  capnp::FlatMessageBuilder message(kj::arrayPtr(words, 16));
  const auto built = build_package(app, message);
  ASSERT_FALSE(built);
  // Must hold before the std::get below, which throws if the cause is of another type.
  ASSERT_EQ(built.error().kind(), PackageError::Kind::Capnp);
  const auto& capnp = std::get<CapnpError>(built.error().cause());
  EXPECT_EQ(capnp.kind, CapnpErrorKind::Failed);
  EXPECT_NE(capnp.description.find("not large enough"), std::string::npos) << capnp.description;
}

}  // namespace
}  // namespace kiv_package::testing
