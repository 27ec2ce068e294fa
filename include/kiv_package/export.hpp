#pragma once

// Marks the library's public declarations. A shared build hides every other symbol, so only what
// carries this macro (and what is inline in the headers) is part of the binary interface.
//
// A static build defines KIV_PACKAGE_STATIC for itself and its users (the CMake target and
// kiv_package.pc carry it): linked into someone else's shared library, our symbols then stay
// that library's own instead of joining its exports.
#if defined(KIV_PACKAGE_STATIC)
#define KIV_PACKAGE_API
#else
#define KIV_PACKAGE_API __attribute__((visibility("default")))
#endif
