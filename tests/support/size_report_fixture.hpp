#pragma once

// Two compilations of one small package for the report's "Where memory goes": the newer one has
// a grown weight and a grown segment, and has lost an input. Neither validates (a slice on a
// tile with no image, an output over segment bytes), as the packages whose memory people look
// at often do not. Names are meant to break a web page.

#include <cstdint>
#include <string>

#include "kiv_package/application.hpp"
#include "support/fixtures.hpp"

namespace kiv_package::testing {

struct SizeFixtureShape {
  std::uint32_t weight_bytes;     // the weight's slice on tile 0
  std::uint32_t tile3_code;       // the memory size of tile 3's segment
  bool old_input;                 // the input only the older compilation has
};

// The older compilation and the newer.
inline constexpr SizeFixtureShape kSizeBefore{0x200, 0x800, true};
inline constexpr SizeFixtureShape kSizeAfter{0x300, 0x1000, false};

// The names of the bindings and the region.
inline const std::string kSizeInputName = "in</script><script>document.documentElement.setAttribute('data-pwned','1')</script>";
inline const std::string kSizeWeightName = "w<img src=x onerror=\"document.documentElement.setAttribute('data-pwned','1')\">,\n";
inline const std::string kSizeOutputName = "out";
inline const std::string kSizeOldInputName = "old";
inline const std::string kSizeRegionName = "code <b>";

// Tiles 0, 3, 5 and 7 (in that order):
// - tile 0: a segment at 0x4c000 of 0x3000 bytes, 0x1000 of them stored, the region covering
//   0x4c000 to 0x4e000; a segment at 0x60000 of 0x800 bytes, none stored; the input's slice at
//   0x70000 of 0x200 bytes, the weight's at 0x71000 (weight_bytes), the old input's at 0x72000
//   of 0x80 bytes;
// - tile 3: a segment at 0x4c000 (tile3_code bytes, 0x400 stored), the output's slice at 0x4c400
//   of 0x100 bytes over it, the input's at 0x70000 of 0x100 bytes;
// - tile 5: nothing; tile 7: one segment filling the window, none of it stored;
// - the weight's second slice, on tile 9, which has no image: 0x40 bytes.
Bytes size_fixture_package(const SizeFixtureShape& shape);
Application size_fixture(const SizeFixtureShape& shape);

}  // namespace kiv_package::testing
