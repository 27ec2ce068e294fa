// Feeds arbitrary bytes to Application::read from memory. Every input must end in a value or a
// PackageError: a crash, a sanitizer report, a hang or runaway memory is a finding.
//
// A package that reads successfully is also written back and read again, and must come back
// unchanged: the reader and the writer have to agree on every field the reader accepted. Then the
// operations run on it (tile images, binding sizes, symbolization, the JSON dump, diff).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <span>

#include "kiv_package/application.hpp"
#include "kiv_package/writer.hpp"
#include "operations_check.hpp"

using kiv_package::Application;
using kiv_package::MemoryInput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  auto app = Application::read(std::make_unique<MemoryInput>(bytes));
  if (!app) {
    // The renderings walk every payload (reader texts, UTF-8 positions, quoted messages).
    (void)app.error().debug();
    (void)app.error().message();
    return 0;
  }
  const std::vector<std::byte> written = kiv_package::package_bytes(*app).value();
  auto again = Application::read(std::make_unique<MemoryInput>(std::span(written)));
  if (!again) {
    std::fprintf(stderr, "a package that read fine was written back unreadable: %s\n",
                 again.error().debug().c_str());
    std::abort();
  }
  if (!(*again == *app)) {
    std::fprintf(stderr, "a package that read fine changed when written back and read again\n");
    std::abort();
  }
  kiv_fuzz::check_operations(*app, bytes);
  return 0;
}
