#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files/pending_file.hpp"
#include "kiv_package/atomic_file.hpp"

namespace kiv_package {

namespace fs = std::filesystem;

namespace {

// `path` without trailing separators, so that it compares with the folders of its files.
fs::path without_trailing_separator(fs::path path) {
  while (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
  return path;
}

}  // namespace

struct AtomicFileSet::State {
  struct OpenFolder {
    fs::path path;
    detail::Folder folder;
  };

  // Files before folders, folders before the removal of created ones: each refers to the next.
  ~State() {
    files.clear();
    folders.clear();
    if (committed) return;
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
  }

  // The folder holding `target`, opened once.
  std::expected<int, std::error_code> folder_of(const fs::path& target) {
    const fs::path parent = target.parent_path();
    for (const OpenFolder& open : folders) {
      if (open.path == parent) return open.folder.fd();
    }
    auto folder = detail::Folder::open(parent);
    if (!folder) return std::unexpected(folder.error());
    folders.push_back({parent, std::move(*folder)});
    return folders.back().folder.fd();
  }

  fs::path path;
  fs::path given;  // the folder as the caller named it, for errors
  std::vector<fs::path> created;      // the folders open() made, outermost first
  std::vector<OpenFolder> folders;    // the set's own first, then any that links lead to
  std::vector<detail::PendingFile> files;  // written and closed, waiting for commit()
  bool committed = false;
};

AtomicFileSet::AtomicFileSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFileSet::AtomicFileSet(AtomicFileSet&&) noexcept = default;
AtomicFileSet& AtomicFileSet::operator=(AtomicFileSet&&) noexcept = default;
AtomicFileSet::~AtomicFileSet() = default;

std::expected<AtomicFileSet, PackageError> AtomicFileSet::open(const fs::path& folder) {
  auto state = std::make_unique<State>();
  state->path = without_trailing_separator(folder);
  state->given = folder;

  // The missing folders on the way, innermost first.
  std::vector<fs::path> missing;
  for (fs::path at = state->path;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return detail::file_error(std::make_error_code(std::errc::not_a_directory), folder);
      break;
    }
    if (errno != ENOENT) return detail::file_error(detail::last_error(), folder);
    missing.push_back(at);
    const fs::path parent = at.parent_path();
    if (parent.empty() || parent == at) break;
    at = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      const std::error_code error = detail::last_error();
      struct stat st {};
      // Made by someone else meanwhile: used, but not ours to remove.
      if (error == std::errc::file_exists && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return detail::file_error(error, folder);
    }
    state->created.push_back(*it);
  }
  auto open = detail::Folder::open(state->path);
  if (!open) return detail::file_error(open.error(), folder);
  state->folders.push_back({state->path, std::move(*open)});
  return AtomicFileSet(std::move(state));
}

std::expected<void, PackageError> AtomicFileSet::write(std::string_view name, std::span<const std::byte> bytes) {
  State& state = *state_;
  const fs::path named = state.given / name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return detail::file_error(std::make_error_code(std::errc::invalid_argument), named);
  }
  int folder = state.folders.front().folder.fd();
  std::string target_name(name);
  // A symbolic link is followed, as AtomicFile follows it.
  struct stat st {};
  if (::fstatat(folder, target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    auto target = detail::follow_links(state.path / target_name);
    if (!target) return detail::file_error(target.error(), named);
    auto target_folder = state.folder_of(*target);
    if (!target_folder) return detail::file_error(target_folder.error(), named);
    folder = *target_folder;
    target_name = target->filename().string();
  }
  auto file = detail::PendingFile::open(folder, std::move(target_name));
  if (!file) return detail::file_error(file.error(), named);
  if (auto written = detail::write_all(file->fd(), bytes); !written) return detail::file_error(written.error(), named);
  // Synced all at once by commit().
  if (auto closed = file->close(false); !closed) return detail::file_error(closed.error(), named);
  state.files.push_back(std::move(*file));
  return {};
}

std::expected<void, PackageError> AtomicFileSet::commit() {
  State& state = *state_;
  for (const State::OpenFolder& open : state.folders) {
    if (::syncfs(open.folder.fd()) == 0) continue;
    // A folder open only as a path (one that may not be listed) cannot be asked; the whole
    // system's sync reports nothing, but the data is on disk all the same.
    if (errno == EBADF) {
      ::sync();
      continue;
    }
    return detail::file_error(detail::last_error(), state.given);
  }
  for (detail::PendingFile& file : state.files) {
    if (auto placed = file.put_in_place(); !placed) return detail::file_error(placed.error(), state.given);
  }
  for (const State::OpenFolder& open : state.folders) open.folder.sync();
  state.committed = true;
  state.files.clear();
  return {};
}

}  // namespace kiv_package
