#pragma once

// Runs `body` in a child process and returns its exit status: for what must not touch the test
// process (a file size limit, another user).

#include <sys/wait.h>
#include <unistd.h>

namespace kiv_package::testing {

template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kiv_package::testing
