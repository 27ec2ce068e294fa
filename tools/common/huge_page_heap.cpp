// The tools run on mimalloc with its large OS pages on (transparent huge pages, 2 MiB). A read of
// millions of small records spends most of its time faulting in fresh heap memory; on 4 KiB
// pages that is one fault per page, on huge pages one per 2 MiB. Linking mimalloc replaces
// malloc for the whole process, libraries included.

#include <mimalloc.h>

#include <string_view>

namespace {

// Whether the user set `MIMALLOC_<name>`: mimalloc reads its variables only for the options
// nobody set first, so a default set here would silently win over the user's choice.
bool user_set(char** environment, std::string_view name) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("MIMALLOC_") && variable.substr(9).starts_with(name) &&
        variable.substr(9 + name.size()).starts_with('=')) {
      return true;
    }
  }
  return false;
}

void configure_heap(int, char**, char** environment) {
  if (!user_set(environment, "LARGE_OS_PAGES")) mi_option_enable(mi_option_large_os_pages);
  // Memory a package frees stays for the next one instead of going back to the system and being
  // faulted in again (kivpkg validate reads one after another); the tools are short-lived.
  if (!user_set(environment, "ALLOW_DECOMMIT")) mi_option_disable(mi_option_allow_decommit);
  // No memory is reserved up front: with large pages a reservation is committed at once, and a
  // small package would pay for hundreds of MiB it never uses.
}

// The executable's pre-initialisers run before any library's initialisation, so before mimalloc
// maps its first segment: set from a constructor, the options would leave that segment, the
// first 32 MiB of records, on 4 KiB pages. The environment is the one the process was given.
[[gnu::used, gnu::section(".preinit_array")]] void (*const configure_heap_first)(int, char**, char**) =
    configure_heap;

}  // namespace
