#pragma once

// The mechanism the atomic writers share: a folder held open, and a file of it being written,
// to a temporary beside it or, for a device or a pipe, in place.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "files/pending_temporaries.hpp"
#include "kiv_package/error.hpp"

namespace kiv_package::detail {

std::error_code last_error() noexcept;

// What the writers return: the system's error with the path the caller named.
inline std::unexpected<PackageError> file_error(std::error_code code, const std::filesystem::path& path) {
  return std::unexpected(PackageError::io(code, path.string()));
}

// The file `path` names, symbolic links followed; the last may dangle.
std::expected<std::filesystem::path, std::error_code> follow_links(std::filesystem::path path);

// A folder open for creating, renaming and syncing the files in it.
class Folder {
 public:
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path);
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();
  int fd() const { return fd_; }
  // Makes the renames in the folder durable; where a folder cannot be synced the files are
  // in place all the same, so a failure is not reported.
  void sync() const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One file of a folder being written. The folder must stay open while this lives.
class PendingFile {
 public:
  // Opens where the file `name` of `folder` is written: a fresh temporary file beside it, with
  // the mode, owner and group of an existing target, or the target itself when it exists and
  // is not a regular file.
  static std::expected<PendingFile, std::error_code> open(int folder, std::string name);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  // Closes the file; a temporary not put in place is removed.
  ~PendingFile();

  int fd() const { return fd_; }
  bool in_place() const { return temporary_ == nullptr; }
  // Syncs the file when asked and closes it; a failed close counts as a failed write, as it
  // can be the first sign of lost data.
  std::expected<void, std::error_code> close(bool sync);
  // Renames the closed temporary over the target.
  std::expected<void, std::error_code> put_in_place();

 private:
  PendingFile(int folder, std::string name, int fd, PendingName* temporary)
      : folder_(folder), name_(std::move(name)), fd_(fd), temporary_(temporary) {}
  void discard() noexcept;

  int folder_ = -1;
  std::string name_;
  int fd_ = -1;
  PendingName* temporary_ = nullptr;
};

// Writes all of `bytes`, retrying partial writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::byte> bytes);

}  // namespace kiv_package::detail
