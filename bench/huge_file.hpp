#pragma once

// A file read whole into anonymous memory advised for transparent huge pages: what the baselines
// of the benchmarks start from.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include <capnp/message.h>
#include <capnp/any.h>

#include "kiv_package/application.hpp"

namespace kiv_bench {

struct Fd {
  explicit Fd(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + " (run make_workloads)");
  }
  ~Fd() { ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

inline void read_all(int fd, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (n <= 0) throw std::runtime_error("short read");
    done += static_cast<std::size_t>(n);
  }
}

// Anonymous memory advised for transparent huge pages.
struct HugeBuffer {
  explicit HugeBuffer(std::size_t n) : size(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, n, MADV_HUGEPAGE);
    data = static_cast<char*>(p);
  }
  ~HugeBuffer() { ::munmap(data, size); }
  HugeBuffer(const HugeBuffer&) = delete;
  HugeBuffer& operator=(const HugeBuffer&) = delete;
  char* data;
  std::size_t size;
};

// Cap'n Proto's own traversal of a one-segment message (the writer lays packages out so): the
// root's totalSize() with no traversal limit. Returns the words visited.
inline std::uint64_t capnp_traversal(const char* message) {
  std::uint32_t table[2];
  std::memcpy(table, message, 8);
  if (table[0] != 0) throw std::runtime_error("expected a one-segment message");
  kj::ArrayPtr<const capnp::word> segment(reinterpret_cast<const capnp::word*>(message + 8),
                                          table[1]);
  // As the library opens a package: no traversal limit, nesting limit 64.
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  options.nestingLimit = 64;
  capnp::SegmentArrayMessageReader reader(kj::arrayPtr(&segment, 1), options);
  return reader.getRoot<capnp::AnyStruct>().totalSize().wordCount;
}

}  // namespace kiv_bench
