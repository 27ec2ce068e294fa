// read_once PATH: reads one package and prints its size, the peak resident memory of the
// process (getrusage) and their ratio. The process does nothing else, so the peak is the read's.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "kiv_package/application.hpp"
#include "workloads.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_once PATH\n");
    return 2;
  }
  const std::filesystem::path path = argv[1];
  auto input = kiv_package::FileInput::open(path);
  if (!input) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], input.error().detail().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto app = kiv_package::Application::read(std::move(*input));
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().debug().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double file_mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;
  std::printf("file %.1f MiB, records %ju, read in %.0f ms, peak RSS %.1f MiB, peak/file %.3f\n",
              file_mib, static_cast<std::uintmax_t>(kiv_bench::count_records(*app)), took.count(),
              peak_mib, peak_mib / file_mib);
  return 0;
}
