#pragma once

// Runs a built program the way a shell would, for end-to-end tests of the command-line tools.

#include <filesystem>
#include <string>
#include <vector>

namespace kiv_package::testing {

struct ProgramOutcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when the program died by a signal
};

// Runs `program` with `args` in `work_dir` (which holds the capture files), feeding `input` on
// standard input, and captures standard output and standard error.
ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& work_dir, const std::string& input = "");

// The same, with standard input read from the file at `input_path` (/dev/zero, say).
ProgramOutcome run_program_reading(const std::string& program, const std::vector<std::string>& args,
                                   const std::filesystem::path& work_dir,
                                   const std::filesystem::path& input_path);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

}  // namespace kiv_package::testing
