#include "files/pending_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kiv_package::detail {

namespace fs = std::filesystem;

std::error_code last_error() noexcept { return std::error_code(errno, std::system_category()); }

std::expected<fs::path, std::error_code> follow_links(fs::path path) {
  // The kernel's own bound on a chain of links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code error;
    fs::path link = fs::read_symlink(path, error);
    if (error) return std::unexpected(error);
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(std::error_code(ELOOP, std::system_category()));
}

std::expected<Folder, std::error_code> Folder::open(const fs::path& path) {
  const char* name = path.empty() ? "." : path.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder one may write in but not list still takes files; it just cannot be synced.
  if (fd < 0 && errno == EACCES) fd = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd);
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

void Folder::sync() const { ::fsync(fd_); }

std::expected<PendingFile, std::error_code> PendingFile::open(int folder, std::string name) {
  struct stat existing {};
  const bool exists = ::fstatat(folder, name.c_str(), &existing, 0) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(last_error());
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced, only written.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return PendingFile(folder, std::move(name), fd, nullptr);
  }
  // The rename would only need the folder's permission; a file the user may not write is
  // refused as cp refuses it.
  if (exists && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(last_error());

  // The name is registered before the file exists, so a signal handler finds every file made.
  // A name already taken is drawn again; O_EXCL never opens someone else's file.
  for (int attempt = 0;; ++attempt) {
    PendingName* temporary = reserve_pending_name(folder);
    if (!temporary) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    const int fd = ::openat(folder, name_of(temporary), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const std::error_code error = last_error();
      release_pending_name(temporary);
      if (error == std::errc::file_exists && attempt < 100) continue;
      return std::unexpected(error);
    }
    PendingFile file(folder, std::move(name), fd, temporary);
    if (exists) {
      // Owner first: a change of owner clears the set-user-ID bits that the mode then restores.
      // A process that may not give the file its owner may still give it its group.
      if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        if (errno != EPERM) return std::unexpected(last_error());
        if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0 && errno != EPERM) {
          return std::unexpected(last_error());
        }
      }
      if (::fchmod(fd, existing.st_mode & 07777) != 0) return std::unexpected(last_error());
    }
    return file;
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      temporary_(std::exchange(other.temporary_, nullptr)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = other.folder_;
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
    temporary_ = std::exchange(other.temporary_, nullptr);
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (temporary_) {
    ::unlinkat(folder_, name_of(temporary_), 0);
    release_pending_name(std::exchange(temporary_, nullptr));
  }
}

std::expected<void, std::error_code> PendingFile::close(bool sync) {
  std::error_code error;
  if (sync && ::fsync(fd_) != 0) error = last_error();
  if (::close(std::exchange(fd_, -1)) != 0 && !error) error = last_error();
  if (error) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> PendingFile::put_in_place() {
  if (!temporary_) return {};
  if (::renameat(folder_, name_of(temporary_), folder_, name_.c_str()) != 0) return std::unexpected(last_error());
  // Out of the registry only once renamed: until then a handler must still find it.
  release_pending_name(std::exchange(temporary_, nullptr));
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::byte> bytes) {
  const std::byte* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kiv_package::detail
