/*
 * Starts a child process with its three standard streams redirected to files, waits for it and
 * reads the captures back. Files rather than pipes mean a child with much output can't block on a
 * full pipe. The child inherits the caller's environment and current directory.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace kiv_package::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& work_dir, const std::string& input) {
  const fs::path in_file = work_dir / "run.stdin";
  // The temporary stream is closed at the end of this statement, so the input is on disk before
  // the child opens it.
  std::ofstream(in_file, std::ios::binary) << input;
  return run_program_reading(program, args, work_dir, in_file);
}

ProgramOutcome run_program_reading(const std::string& program, const std::vector<std::string>& args,
                                   const fs::path& work_dir, const fs::path& in_file) {
  const fs::path out_file = work_dir / "run.stdout";
  const fs::path err_file = work_dir / "run.stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);

  ProgramOutcome result;
  pid_t pid = 0;
  // The program is taken as a path; PATH is not searched.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // The status stays -1 here, as it does after a signal; only this text tells the two apart.
    result.err = "could not start " + program;
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_file);
  result.err = read_file(err_file);
  return result;
}

}  // namespace kiv_package::testing
