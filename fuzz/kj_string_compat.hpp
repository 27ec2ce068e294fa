#pragma once

// Force-included into the clang build of the fuzz target only.
//
// Under C++20 kj (0.9) drops its `const char* == StringPtr` overloads and relies on the
// reversed `StringPtr == const char*` candidate. Clang 16 follows the later rule that a
// reversed operator== is not considered when a matching operator!= exists, which StringPtr
// declares, so capnp/blob.h no longer compiles there. These are the overloads kj drops.

#include <kj/string.h>

namespace kj {
inline bool operator==(const char* a, const StringPtr& b) { return b == StringPtr(a); }
inline bool operator!=(const char* a, const StringPtr& b) { return !(b == StringPtr(a)); }
}  // namespace kj
