// The tools run on mimalloc with its large OS pages on (transparent huge pages, 2 MiB). A read of
// millions of small records spends most of its time faulting in fresh heap memory; on 4 KiB
// pages that is one fault per page, on huge pages one per 2 MiB. Linking mimalloc replaces
// malloc for the whole process, libraries included.

#include <mimalloc.h>

namespace {

void configure_heap(int, char**, char**) {
  mi_option_enable(mi_option_large_os_pages);
  // The segments come out of one reservation of address space (in KiB; only what is touched is
  // memory), mapped and advised once instead of one system call each.
  mi_option_set(mi_option_reserve_os_memory, 256 * 1024);
  // Memory a package frees stays for the next one instead of going back to the system and being
  // faulted in again (kivpkg validate reads one after another); the tools are short-lived.
  mi_option_disable(mi_option_allow_decommit);
}

// The executable's pre-initialisers run before any library's initialisation, so before mimalloc
// maps its first segment: set from a constructor, the options would leave that segment, the
// first 32 MiB of records, on 4 KiB pages.
[[gnu::used, gnu::section(".preinit_array")]] void (*const configure_heap_first)(int, char**, char**) =
    configure_heap;

}  // namespace
