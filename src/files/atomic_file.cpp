#include "kiv_package/atomic_file.hpp"

#include <cerrno>
#include <utility>

#include "files/pending_file.hpp"

namespace kiv_package {

namespace fs = std::filesystem;

// The folder is declared first so that it is closed last: the file's registered name refers
// to the folder's descriptor until the file is put in place or removed.
struct AtomicFile::State {
  detail::Folder folder;
  detail::PendingFile file;
  fs::path path;  // as the caller named it, for errors
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&&) noexcept = default;
AtomicFile::~AtomicFile() = default;

std::expected<AtomicFile, PackageError> AtomicFile::create(const fs::path& path) {
  // No file has an empty name: open(2) says ENOENT, not the folder it would otherwise fall to.
  if (path.empty()) return detail::file_error(std::make_error_code(std::errc::no_such_file_or_directory), path);
  auto target = detail::follow_links(path);
  if (!target) return detail::file_error(target.error(), path);
  // "out/" names a folder, which cannot be replaced by a file.
  const std::string name = target->filename().string();
  if (name.empty()) return detail::file_error(std::make_error_code(std::errc::is_a_directory), path);
  auto folder = detail::Folder::open(target->parent_path());
  if (!folder) return detail::file_error(folder.error(), path);
  auto file = detail::PendingFile::open(folder->fd(), name);
  if (!file) return detail::file_error(file.error(), path);
  return AtomicFile(std::make_unique<State>(State{std::move(*folder), std::move(*file), path}));
}

int AtomicFile::fd() const noexcept { return state_->file.fd(); }

bool AtomicFile::in_place() const noexcept { return state_->file.in_place(); }

std::expected<void, PackageError> AtomicFile::commit() {
  detail::PendingFile& file = state_->file;
  // A device or a pipe is not synced: a terminal or /dev/null would refuse it.
  if (auto closed = file.close(!file.in_place()); !closed) return detail::file_error(closed.error(), state_->path);
  if (auto placed = file.put_in_place(); !placed) return detail::file_error(placed.error(), state_->path);
  if (!file.in_place()) state_->folder.sync();
  return {};
}

}  // namespace kiv_package
