#pragma once

// How the tools end once their output is written. A package of millions of records takes longer
// to free record by record than the system takes to reclaim the whole process, so the tools leave
// without destroying anything; the library and its other users free everything as usual.

#include <system_error>

namespace kiv_tools {

// Flushes standard output (C and C++ streams) and closes it: some file systems report a failed
// write only at the close. Returns the system's reason when the flush or the close failed.
std::error_code close_standard_output();

// Flushes and closes standard error, then ends the process with `status` at once, without
// running destructors or exit handlers. When standard error cannot be closed cleanly and
// `status` is 0, it becomes `failure_status`: nothing is left to report that on.
//
// Built with the sanitizers it leaves standard error open and returns the status instead, so
// that `main` returns, everything is destroyed the ordinary way and the leak checker sees a
// clean run and can report; hence call it as `return end_process(...)`.
int end_process(int status, int failure_status);

}  // namespace kiv_tools
