#pragma once

// Where a command writes: standard output, or the file its -o option names. Every command
// writes through this one class, so each gets the same guarantees.
//
// A file is written by the library's AtomicFile (its rules are in kiv_package/atomic_file.hpp)
// and put in place only by finish(): a command that fails on the way (a full disk, a file size
// limit, a package that does not read) or is stopped by SIGINT, SIGTERM or SIGHUP leaves an
// earlier file whole and no new file behind.

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <kiv_package/atomic_file.hpp>

namespace kivpkg {

// What a command reads, so that its -o never replaces any of it: files ("-" is standard
// input), and folders of tile memory dumps, of which it reads every tile-N.bin.
struct CommandInputs {
  std::vector<std::string> files;
  std::vector<std::string> dump_folders;
};

// Throws UsageError "-o names INPUT, which the command reads; write elsewhere" when `output`
// is one of `inputs`: the same file (by identity, so through links too, once it exists), or a
// tile-N.bin of one of the dump folders, there or not.
void refuse_output_over_inputs(const std::string& output, const CommandInputs& inputs);

class Output {
 public:
  // Standard output.
  Output();
  // The output named by -o: "-" for standard output, else a file. Throws UsageError when the
  // file is one of `inputs` (refuse_output_over_inputs), since the command would replace what
  // it reads.
  Output(std::string path, const CommandInputs& inputs);
  Output(std::string path, std::span<const std::string> inputs)
      : Output(std::move(path), CommandInputs{{inputs.begin(), inputs.end()}, {}}) {}
  Output(std::string path, const std::string& input) : Output(std::move(path), {&input, 1}) {}
  ~Output();  // a file that finish() did not put in place is removed
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Creates the file (its temporary file). On failure reports "kivpkg: PATH: cannot create:
  // REASON (ENAME)" and returns false. Call it before the long work, so a wrong path is told at once.
  bool open();

  // Where to write, once open. Writes after a failed one are dropped.
  std::ostream& stream() { return *stream_; }
  // True once a write failed, so that a long output can stop early.
  bool failed() const;

  // Flushes and, for a file, syncs it and renames it over the target. On a failure reports
  // "kivpkg: PATH: cannot write: REASON (ENAME)" (PATH is "standard output" for "-") and returns
  // kFailure, else kSuccess. When standard output's reader has gone (a closed pipe) it ends
  // the process quietly, by SIGPIPE, as cat and git do.
  int finish();

 private:
  class Buffer;
  void report(std::string_view what, std::error_code error) const;

  std::string path_;  // as given; "-" for standard output
  std::optional<kiv_package::AtomicFile> file_;  // once open, for a file
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Has SIGINT, SIGTERM and SIGHUP remove the temporary files of the writes in flight (the
// library's remove_pending_temporaries) before they end the process as they would have.
void remove_temporaries_on_signals();

// Ends the process the way a program that knows nothing of pipes would on writing to one whose
// reader has gone: by SIGPIPE, with nothing on standard error.
[[noreturn]] void end_on_closed_pipe();

}  // namespace kivpkg
