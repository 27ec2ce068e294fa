#pragma once

// Where a command that streams its output sends it: the file named by -o, or standard output
// for "-".

#include <functional>
#include <ostream>
#include <string>

namespace kivpkg {

// Runs `write` on the output named by `path` and returns the exit status. A file that cannot be
// opened or written is reported as "kivpkg: PATH: REASON"; a regular file left half-written is
// removed so that it cannot pass for a finished one (a device such as /dev/full stays).
int stream_output(const std::string& path, const std::function<void(std::ostream&)>& write);

}  // namespace kivpkg
