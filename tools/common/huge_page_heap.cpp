// The tools run on mimalloc with its large OS pages on (transparent huge pages, 2 MiB). A read of
// millions of small records spends most of its time faulting in fresh heap memory; on 4 KiB
// pages that is one fault per page, on huge pages one per 2 MiB. Linking mimalloc replaces
// malloc for the whole process, libraries included; the option is taken up by every segment the
// heap maps from here on.

#include <mimalloc.h>

namespace {

[[gnu::constructor]] void use_huge_pages() { mi_option_enable(mi_option_large_os_pages); }

}  // namespace
