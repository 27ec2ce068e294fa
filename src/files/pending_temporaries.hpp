#pragma once

// The registry of temporary files not yet renamed or removed, read by
// remove_pending_temporaries from a signal handler. A name is entered before its file is
// created, so there is no moment when a file exists that a handler cannot find.

namespace kiv_package::detail {

// One registered name: a fresh `.kiv-<16 hex digits>.tmp` in the folder open as a descriptor.
struct PendingName;

// Draws a fresh name for a file in `folder` and registers it; nullptr when no memory is left
// for the registry.
PendingName* reserve_pending_name(int folder) noexcept;
// Takes the name out of the registry; it must not be used afterwards.
void release_pending_name(PendingName* name) noexcept;
const char* name_of(const PendingName* name) noexcept;

}  // namespace kiv_package::detail
