// Feeds kivpkg build's JSON reader two ways, chosen by the first byte of the input:
//   even: the rest is JSON text, read as `kivpkg build` reads it;
//   odd:  the rest is a package; when it reads, its JSON dump with data is read back.
// Every input must end in an Application or an error message. Whatever the reader accepts must
// go round the dump unchanged, and a dump of a package that read must always be accepted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <sstream>
#include <string>

#include "kiv_package/application.hpp"
#include "kivpkg/render/dump.hpp"
#include "kivpkg/render/json_read.hpp"

using kiv_package::Application;

namespace {

std::string dump(const Application& app) {
  std::ostringstream out;
  if (kivpkg::write_json_dump(app, out, true)) std::abort();
  return out.str();
}

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// The dump of `app` must read back as `app`, and dump again to the same text.
void check_round_trip(const Application& app) {
  const std::string first = dump(app);
  std::string text = first;
  const auto back = kivpkg::read_json_package(text);
  if (!back) finding("a JSON dump was refused", back.error());
  if (!(*back == app)) finding("a JSON dump read back as a different package", first.substr(0, 200));
  if (dump(*back) != first) finding("a JSON dump changed when read back and dumped again", first.substr(0, 200));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool package = (data[0] & 1) != 0;
  ++data;
  --size;
  if (package) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    auto app = Application::read(std::make_unique<kiv_package::MemoryInput>(bytes));
    if (app) check_round_trip(*app);
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  const auto app = kivpkg::read_json_package(text);
  if (app) check_round_trip(*app);
  return 0;
}
