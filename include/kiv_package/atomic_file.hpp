#pragma once

// Files written whole or not at all. Every file the library and its tools write goes through
// here, so a failed or interrupted write (a full disk, a file size limit, a signal) leaves the
// old file as it was and nothing beside it.
//
// The contents go to a temporary file in the target's folder, named `.kiv-` and 16 hex digits
// and `.tmp` (so a target name of up to NAME_MAX characters works), created with
// O_CREAT|O_EXCL and mode 0666 under the process's umask, which is never changed. Committing
// syncs it and renames it over the target. The rules:
//  - An existing target keeps its mode, and its owner and group where the process may set them.
//  - An existing target the process may not write is refused with EACCES, as cp refuses it,
//    even where the folder would allow the rename.
//  - A symbolic link is followed: the file it names is replaced (or, for a dangling link,
//    created) and the link stays.
//  - A target that is not a regular file (a device, a named pipe) is written in place.
//  - The file is replaced, not rewritten: other hard links to it keep the old contents.
//
// Every failure is an `Io` error carrying the path it concerns, as the caller named it: the
// file's for AtomicFile, the folder's for a set, FOLDER/NAME for a set's file.
//
// Signals: the library installs no signal handler. Each temporary file is entered in a
// registry before it is created and leaves it only once renamed or removed, so a program whose
// handler calls `remove_pending_temporaries` leaves none behind whenever the signal comes (a
// folder an interrupted set created stays, empty). In a program with several threads, a writer
// on another thread may still create its temporary after the handler has run; end the process
// from the handler.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// One file.
class KIV_PACKAGE_API AtomicFile {
 public:
  // Opens the temporary file that will replace `path` (or, for a device or a pipe, `path`
  // itself). Errors: the system's, EACCES for a target the process may not write, ENOENT for
  // an empty path (as open(2) gives).
  [[nodiscard]] static std::expected<AtomicFile, PackageError> create(const std::filesystem::path& path);

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  // Removes the temporary file unless commit() put it in place.
  ~AtomicFile();

  // Where to write the contents; stays owned by this object.
  [[nodiscard]] int fd() const noexcept;
  // True when the target is written in place (a device, a pipe).
  [[nodiscard]] bool in_place() const noexcept;

  // Syncs the file, closes it and renames it over the target, then syncs the folder. On a
  // failure the target is as it was and the temporary file is gone. Call once.
  [[nodiscard]] std::expected<void, PackageError> commit();

 private:
  struct State;
  explicit AtomicFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Many files in one folder: each file is written to its own temporary file, and commit() syncs
// them all at once, then renames each over its target. A failure before the renames leaves the
// folder as it was; one while renaming (a rename refused, a signal) may leave the first files
// replaced and the others old, each of them whole. The folder is created (with its missing
// parents) when missing; files already in it that the set does not name are left alone. Each
// file follows AtomicFile's rules.
class KIV_PACKAGE_API AtomicFileSet {
 public:
  // Opens `folder`, creating it when missing. A `folder` that exists and is not a folder is
  // refused with ENOTDIR.
  [[nodiscard]] static std::expected<AtomicFileSet, PackageError> open(const std::filesystem::path& folder);

  AtomicFileSet(AtomicFileSet&&) noexcept;
  AtomicFileSet& operator=(AtomicFileSet&&) noexcept;
  // Unless commit() succeeded: removes every temporary file, and the folders open() created.
  ~AtomicFileSet();

  // Writes `bytes` as the file `name` of the folder (a name, not a path), put in place by
  // commit(). Only its temporary file stays open until the write returns, so a set may hold
  // more files than the process may open at once.
  [[nodiscard]] std::expected<void, PackageError> write(std::string_view name, std::span<const std::byte> bytes);

  // Syncs every file written once (one sync of the file system, not one per file), renames
  // each over its target and syncs the folder. Call once. A failure names the folder.
  [[nodiscard]] std::expected<void, PackageError> commit();

 private:
  struct State;
  explicit AtomicFileSet(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Removes every temporary file of this process not yet renamed or removed. Async-signal-safe:
// meant for the handler of a signal that ends the process (SIGINT, SIGTERM, SIGHUP), which the
// program installs itself. Afterwards the writers in flight fail; the process should end.
KIV_PACKAGE_API void remove_pending_temporaries() noexcept;

}  // namespace kiv_package
