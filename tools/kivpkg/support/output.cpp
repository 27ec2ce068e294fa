#include "kivpkg/support/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
