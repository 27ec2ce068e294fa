// baseline_once file|traversal PATH: the baselines of the fresh-process comparison, one per run.
//   file:       reads the file into a huge-page buffer and nothing else.
//   traversal:  the same, then Cap'n Proto's own traversal of the message.
// Prints the bytes read (and the words visited) so that no step can be left out.

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "huge_file.hpp"

int main(int argc, char** argv) {
  const bool usage_ok = argc == 3 && (std::strcmp(argv[1], "file") == 0 ||
                                      std::strcmp(argv[1], "traversal") == 0);
  if (!usage_ok) {
    std::fprintf(stderr, "usage: baseline_once file|traversal PATH\n");
    return 2;
  }
  try {
    const std::filesystem::path path = argv[2];
    const std::size_t size = std::filesystem::file_size(path);
    kiv_bench::Fd file(path);
    kiv_bench::HugeBuffer message(size);
    kiv_bench::read_all(file.fd, message.data, size);
    if (std::strcmp(argv[1], "traversal") == 0) {
      std::printf("bytes %zu words %ju\n", size,
                  static_cast<std::uintmax_t>(kiv_bench::capnp_traversal(message.data)));
    } else {
      std::printf("bytes %zu first %d\n", size, message.data[size - 1]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
