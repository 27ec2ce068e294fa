#include "kivpkg/support/output.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <streambuf>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/atomic_file.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/tile_dumps.hpp>

#include "kivpkg/support/exit_status.hpp"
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

extern "C" void remove_pending_and_end(int signal) {
  kiv_package::remove_pending_temporaries();
  // The handler was installed for one delivery; raised again, the signal ends the process with
  // its own status once this handler returns.
  ::raise(signal);
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a == "-" || b == "-") return false;
  std::error_code error;
  return fs::equivalent(a, b, error);
}

[[noreturn]] void refuse(const std::string& input) {
  throw UsageError("-o names " + input + ", which the command reads; write elsewhere");
}

}  // namespace

void refuse_output_over_inputs(const std::string& output, const CommandInputs& inputs) {
  if (output == "-") return;
  for (const std::string& input : inputs.files) {
    if (same_file(output, input)) refuse(input);
  }
  const fs::path target(output);
  const std::string name = target.filename().string();
  for (const std::string& folder : inputs.dump_folders) {
    // A dump not there yet is still one the command looks for.
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (kiv_package::tile_dump_file_tile(name) && same_file(parent, folder)) {
      refuse((fs::path(folder) / name).string());
    }
    // Another name for one of the folder's dumps (a link to it); only a file that exists can be.
    std::error_code error;
    if (!fs::exists(target, error)) continue;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string dump = it->path().filename().string();
      if (kiv_package::tile_dump_file_tile(dump) && same_file(target, it->path())) {
        refuse((fs::path(folder) / dump).string());
      }
    }
  }
}

void remove_temporaries_on_signals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // One the process started with ignored (nohup, a background job's SIGINT) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_pending_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

Output::Output() : path_("-") {
  buffer_ = std::make_unique<Buffer>(STDOUT_FILENO);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

Output::Output(std::string path, const CommandInputs& inputs) : path_(std::move(path)) {
  refuse_output_over_inputs(path_, inputs);
  if (path_ == "-") {
    buffer_ = std::make_unique<Buffer>(STDOUT_FILENO);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
  } else {
    // Until open() succeeds the stream writes nowhere.
    stream_ = std::make_unique<std::ostream>(nullptr);
  }
}

// A file that finish() did not commit is removed by its AtomicFile.
Output::~Output() = default;

bool Output::open() {
  if (buffer_) return true;
  auto file = kiv_package::AtomicFile::create(path_);
  if (!file) {
    report_file_failure("cannot create", file.error());
    return false;
  }
  file_.emplace(std::move(*file));
  buffer_ = std::make_unique<Buffer>(file_->fd());
  stream_->rdbuf(buffer_.get());
  stream_->clear();
  return true;
}

bool Output::failed() const { return !buffer_ || buffer_->error() || !*stream_; }

void Output::report(std::string_view what, std::error_code error) const {
  report_os_failure(path_ == "-" ? "standard output" : path_, what, error);
}

int Output::finish() {
  if (!buffer_ && !open()) return kFailure;
  stream_->flush();
  std::error_code error = buffer_->error();
  if (!error && !buffer_->drain()) error = buffer_->error();
  if (error == std::errc::broken_pipe && path_ == "-") end_on_closed_pipe();
  if (file_ && !error) {
    auto committed = file_->commit();
    file_.reset();
    if (committed) return kSuccess;
    report_file_failure("cannot write", committed.error());
    return kFailure;
  }
  // A failed file is removed now, not at the end of the command.
  file_.reset();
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
