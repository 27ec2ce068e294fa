#pragma once

// Marks the library's public declarations. A shared build hides every other symbol, so only what
// carries this macro (and what is inline in the headers) is part of the binary interface.
#if defined(KIV_PACKAGE_STATIC)
#define KIV_PACKAGE_API
#elif defined(KIV_PACKAGE_BUILDING)
#define KIV_PACKAGE_API __attribute__((visibility("default")))
#else
#define KIV_PACKAGE_API __attribute__((visibility("default")))
#endif
