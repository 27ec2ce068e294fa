#pragma once

// How the message of a package is opened: no traversal limit (packages are as large as their
// tile images make them), nesting limit 64.

#include <capnp/message.h>

namespace kiv_package {

[[nodiscard]] capnp::ReaderOptions capnp_reader_options();

}  // namespace kiv_package
