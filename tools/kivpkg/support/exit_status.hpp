#pragma once

// How a kivpkg command ends: its exit status, or a usage error found once it runs.

#include <stdexcept>

namespace kivpkg {

// Conventional exit statuses, the same for every command.
enum ExitStatus : int {
  kSuccess = 0,
  kFailure = 1,  // a package failed to read or validate, a difference found, a look-up failed
  kUsage = 2,    // unknown command or option, missing argument
};

// A usage error that shows only once a command runs (its output names its input, say): reported
// with the command's usage and exit status kUsage, like one the option parser finds.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kivpkg
