#include "kivpkg/support/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <streambuf>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/error.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

namespace fs = std::filesystem;

// A stream buffer over a file descriptor that keeps the system's reason for the first failed
// write: an ostream over a FILE or a filebuf leaves errno to chance (ENOSPC came out as EIO).
class Output::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), data_(1 << 16) { setp(data_.data(), data_.data() + data_.size()); }

  std::error_code error() const { return error_; }
  bool drain() {
    const bool ok = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(data_.data(), data_.data() + data_.size());
    return ok;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // An empty piece may come with a null pointer (an empty image), which memcpy must not see.
    if (n <= 0) return 0;
    if (n <= epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    // Large pieces go straight out rather than through the buffer.
    if (!drain() || !write_all(s, static_cast<std::size_t>(n))) return 0;
    return n;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool write_all(const char* p, std::size_t n) {
    if (error_) return false;
    while (n > 0) {
      const ssize_t written = ::write(fd_, p, n);
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = std::error_code(errno, std::system_category());
        return false;
      }
      p += written;
      n -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int fd_;
  std::vector<char> data_;
  std::error_code error_;
};

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// The mode a new file gets from open(..., 0666): what the umask leaves.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Temporary files being written, removed when a signal ends the process before they are put in
// place: an interrupted command must leave no hidden file beside its target. A slot holds the
// name of one Output's temporary file, from its creation until it is renamed or removed.
constexpr std::size_t kPendingSlots = 16;
std::atomic<const char*> pending[kPendingSlots];

extern "C" void remove_pending_and_end(int signal) {
  for (auto& slot : pending) {
    if (const char* name = slot.load()) ::unlink(name);
  }
  // The handler was installed for one delivery; raised again, the signal ends the process with
  // its own status once this handler returns.
  ::raise(signal);
}

// The signals that end a command the user or the system stops; one the process started with
// ignored (nohup, a background job's SIGINT) stays ignored.
void remove_pending_on_signals() {
  static const bool installed = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = remove_pending_and_end;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// The slot now holding `name`, or -1 when all are taken (the file is then only removed by the
// destructor, as before).
int track_pending(const char* name) {
  remove_pending_on_signals();
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    const char* empty = nullptr;
    if (pending[i].compare_exchange_strong(empty, name)) return static_cast<int>(i);
  }
  return -1;
}

void untrack_pending(int& slot) {
  if (slot >= 0) pending[slot].store(nullptr);
  slot = -1;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace

Output::Output() : path_("-"), in_place_(true) {
  fd_ = STDOUT_FILENO;
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

Output::Output(std::string path, std::span<const std::string> inputs) : path_(std::move(path)) {
  for (const std::string& input : inputs) {
    if (same_file(path_, input)) {
      throw UsageError("-o names " + input + ", which the command reads; write elsewhere");
    }
  }
  if (path_ == "-") {
    in_place_ = true;
    fd_ = STDOUT_FILENO;
    buffer_ = std::make_unique<Buffer>(fd_);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
  } else {
    // Until open() succeeds the stream writes nowhere.
    stream_ = std::make_unique<std::ostream>(nullptr);
  }
}

Output::~Output() {
  if (!temporary_.empty()) {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temporary_.c_str());
    untrack_pending(pending_slot_);
  } else if (fd_ > STDERR_FILENO) {
    ::close(fd_);
  }
}

bool Output::open() {
  if (fd_ >= 0) return true;
  struct stat existing {};
  const bool exists = ::stat(path_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced, only written.
    in_place_ = true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      report("cannot create", last_error());
      return false;
    }
  } else {
    // A symbolic link stays a link: the file it points to is replaced.
    std::error_code ignored;
    target_ = fs::is_symlink(path_, ignored) && exists ? fs::canonical(path_, ignored).string() : path_;
    if (target_.empty()) target_ = path_;
    const fs::path target(target_);
    fs::path pattern = target.parent_path() / ("." + target.filename().string() + ".XXXXXX");
    std::string name = pattern.string();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
      report("cannot create", last_error());
      return false;
    }
    temporary_ = name;
    pending_slot_ = track_pending(temporary_.c_str());
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // mkstemp makes the file private; the result gets the mode the file had, or a new file's.
    ::fchmod(fd_, exists ? (existing.st_mode & 07777) : new_file_mode());
  }
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_->rdbuf(buffer_.get());
  stream_->clear();
  return true;
}

bool Output::failed() const { return !buffer_ || buffer_->error() || !*stream_; }

void Output::report(std::string_view what, std::error_code error) const {
  report_failure(path_ == "-" ? "standard output" : path_,
                 fmt::format("{}: {} ({})", what, error.message(), kiv_package::errno_name(error.value())));
}

int Output::finish() {
  if (!buffer_ && !open()) return kFailure;
  stream_->flush();
  std::error_code error = buffer_->error();
  if (!error && !buffer_->drain()) error = buffer_->error();
  if (error == std::errc::broken_pipe && path_ == "-") end_on_closed_pipe();
  if (!error && !temporary_.empty() && ::fsync(fd_) != 0) error = last_error();
  if (fd_ > STDERR_FILENO) {
    if (::close(fd_) != 0 && !error) error = last_error();
    fd_ = -1;
  }
  if (!error && !temporary_.empty()) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = last_error();
    } else {
      untrack_pending(pending_slot_);
      temporary_.clear();
      // The rename itself is durable only once the folder is synced; where a folder cannot be
      // synced the file is in place all the same.
      const std::string folder = fs::path(target_).parent_path().string();
      const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
  }
  if (!error) return kSuccess;
  report("cannot write", error);
  return kFailure;
}

void end_on_closed_pipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  // Only if the signal is blocked: the status a shell shows for death by SIGPIPE.
  std::_Exit(128 + SIGPIPE);
}

}  // namespace kivpkg
