// kivpkg image --tensor/--all and kivpkg gather end to end: a tensor placed into tile images,
// written as dumps, and read back out of them, raw and as .npy.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::ProgramOutcome;
namespace fs = std::filesystem;

// Runs the built kivpkg program and checks that a tensor's bytes land at the right places in tile
// images and come back unchanged. The fixture writes a package whose one input is split over two
// tiles; image turns a host buffer into memory dumps, and gather turns those dumps back into the
// buffer. That order matters, since gather reads the folder that image --all has filled. Failures
// are pinned by status 1, an empty standard output and the whole message, misuse of the options by
// status 2 and the usage text.
const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
// The input x, i16 of shape (2, 4): its second half first, on tile 7, then its first half just
// after tile 0's initialised bytes.
const std::string kHost = "ABCDEFGHIJKLMNOP";

// googletest makes a new fixture object and calls SetUp for each test, so a test starts from a
// newly written package whatever the one before it did.
class KivpkgTensors : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    package_ = write("sample.kivpkg", testing::sample_package([](auto root) {
      // Initialising the list again drops the sample's own input, which is why the "no tensor"
      // messages below name x alone among the inputs.
      auto input = root.initInputs(1)[0];
      input.setName("x");
      input.setDtype("i16");
      input.setShape({2, 4});
      auto slices = input.initSlices(2);
      slices[0].setTile(7);
      slices[0].setTileAddress(0x4c010);
      // Host bytes 8 to 15, "IJKLMNOP", go to tile 7. The slice that comes first in the list holds
      // the later bytes, so code that joined slices in list order would fail the gather checks.
      slices[0].setFileOffset(8);
      slices[0].setSize(8);
      slices[1].setTile(0);
      // No file offset is set here, so it keeps its default of 0: "ABCDEFGH" goes to 0x4c004, four
      // bytes into tile 0.
      slices[1].setTileAddress(0x4c004);
      slices[1].setSize(8);
    }));
  }
  ProgramOutcome kivpkg(const std::vector<std::string>& args) {
    return testing::run_program(kKivpkg, args, dir_);
  }

  std::string package_;
};

// What numpy.save writes for an i16 array of shape (2, 4) (or another type and shape, with the
// same bytes): the header padded to 128 bytes.
std::string npy_of(const std::string& data, std::string_view descr = "<i2",
                   std::string_view shape = "(2, 4)", std::string_view after = "") {
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': " +
                     std::string(shape) + ", }" + std::string(after);
  // Ten bytes of magic, version and length precede the dictionary, and the newline takes one more,
  // so it is padded to 117 characters. For "<i2" and "(2, 4)" that is 59 characters and 58 spaces.
  // A longer dictionary than 117 would make the count wrap around.
  dict.append(128 - 10 - dict.size() - 1, ' ');
  dict += '\n';
  // The explicit length 8 keeps the zero byte that ends the version. The header length is 16 bits,
  // little-endian: 118 fits the low byte, so the high one is written as zero.
  return std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(dict.size()) + '\0' + dict + data;
}

TEST_F(KivpkgTensors, PlacedWrittenAndGatheredBack) {
  const std::string raw = write("x.bin", kHost);
  const ProgramOutcome all = kivpkg({"image", "--all", "--tensor", "x=" + raw, "-o", path("memory"), package_});
  EXPECT_EQ(all.err, "");
  // Stops the test on failure, since the rest reads the dumps this run should have written.
  ASSERT_EQ(all.status, 0);
  std::string tile0(0x2020, '\0');
  tile0.replace(0, 4, "\xde\xad\xbe\xef");
  tile0.replace(4, 8, "ABCDEFGH");
  EXPECT_EQ(testing::read_file(path("memory/tile-0.bin")), tile0);
  // The slice's address 0x4c010 appears 16 bytes into the dump, so the image of tile 7 starts at
  // 0x4c000 although the tile has no segments.
  EXPECT_EQ(testing::read_file(path("memory/tile-7.bin")), std::string(16, '\0') + "IJKLMNOP");

  // The same values as .npy: the header must be taken off before placing, or its bytes would turn
  // up in the image. Tile 0's half of x does not appear.
  const ProgramOutcome one = kivpkg({"image", "--tile", "7", "--tensor", "x=" + write("x.npy", npy_of(kHost)),
                                     "-o", "-", package_});
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.out, std::string(16, '\0') + "IJKLMNOP");

  const ProgramOutcome back = kivpkg({"gather", package_, "x", "--memory", path("memory"), "-o", "-"});
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.out, kHost);

  // The output's name asks for .npy here, so the header must be rebuilt from the package's dtype
  // and shape, byte for byte as npy_of writes it.
  const ProgramOutcome npy =
      kivpkg({"gather", package_, "x", "--memory", path("memory"), "-o", path("x_back.npy")});
  EXPECT_EQ(npy.err, "");
  EXPECT_EQ(testing::read_file(path("x_back.npy")), npy_of(kHost));
}

TEST_F(KivpkgTensors, FailuresNameWhatFailed) {
  const std::string raw = write("x.bin", kHost);
  const std::string short_file = write("short.bin", "ABCDEFGHIJ");
  const std::string long_file = write("long.bin", kHost + "QRST");
  const std::string not_npy = write("bad.npy", kHost);
  const std::string f2 = write("f2.npy", npy_of(kHost, "<f2"));
  const std::string c1 = write("c1.npy", npy_of(kHost, "<c2"));
  const std::string transposed = write("t.npy", npy_of(kHost, "<i2", "(4, 2)"));
  const std::string flat = write("flat.npy", npy_of(kHost, "<i2", "(8,)"));
  const std::string trailing = write("trailing.npy", npy_of(kHost, "<i2", "(2, 4)", "x"));
  ASSERT_EQ(kivpkg({"image", "--all", "--tensor", "x=" + raw, "-o", path("memory"), package_}).status, 0);
  fs::create_directories(path("short_memory"));
  write("short_memory/tile-0.bin", std::string(0x100, '\0'));
  write("short_memory/tile-7.bin", std::string(0x17, '\0'));
  write("half_memory/tile-0.bin", std::string(0x100, '\0'));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"gather", package_, "y", "--memory", path("memory"), "-o", "-"},
       "kivpkg: y: no tensor y in the package; inputs x; outputs " + std::string(testing::kAwkwardName) +
           "; weights none\n"},
      {{"image", "--tile", "0", "--tensor", "y=" + raw, "-o", "-", package_},
       "kivpkg: y: no tensor y in the package; inputs x; outputs " + std::string(testing::kAwkwardName) +
           "; weights none\n"},
      // The file at fault is named, never the package, which is fine.
      {{"gather", package_, "x", "--memory", path("nowhere"), "-o", "-"}, "kivpkg: " + path("nowhere") + ": no such folder\n"},
      {{"gather", package_, "x", "--memory", raw, "-o", "-"}, "kivpkg: " + raw + ": not a folder\n"},
      {{"gather", package_, "x", "--memory", path("half_memory"), "-o", "-"},
       "kivpkg: " + path("half_memory/tile-7.bin") + ": No such file or directory: tensor x has a slice on tile 7\n"},
      {{"gather", package_, "x", "--memory", path("short_memory"), "-o", "-"},
       "kivpkg: " + path("short_memory") +
           ": slice 0 of tensor x at 0x4c010 (+8 bytes) lies outside the memory of tile 7\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + long_file, "-o", "-", package_},
       "kivpkg: " + long_file + ": tensor x needs 16 bytes, the buffer holds 20\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + short_file, "-o", "-", package_},
       "kivpkg: " + short_file + ": tensor x needs 16 bytes, the buffer holds 10\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + f2, "-o", "-", package_},
       "kivpkg: " + f2 + ": tensor x is i16 (int16), the array is float16\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + c1, "-o", "-", package_},
       "kivpkg: " + c1 + ": tensor x is i16 (int16), the array is <c2\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + transposed, "-o", "-", package_},
       "kivpkg: " + transposed + ": tensor x has shape (2, 4), the array (4, 2)\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + trailing, "-o", "-", package_},
       "kivpkg: " + trailing + ": the .npy header is not one numpy writes\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + not_npy, "-o", "-", package_},
       "kivpkg: " + not_npy + ": not a .npy file\n"},
      {{"image", "--tile", "0", "--tensor", "x=" + path("missing.bin"), "-o", "-", package_},
       "kivpkg: " + path("missing.bin") +
           ": No such file or directory\n"},
  };
  const ProgramOutcome flat_ok = kivpkg({"image", "--tile", "7", "--tensor", "x=" + flat, "-o", "-", package_});
  EXPECT_EQ(flat_ok.status, 0) << flat_ok.err;
  for (const auto& c : cases) {
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// One binding takes one file: a second NAME=FILE for it is a usage error, never the last one
// silently, whatever the two files hold.
TEST_F(KivpkgTensors, ATensorGivenTwiceIsAUsageError) {
  const std::string raw = write("x.bin", kHost);
  for (const std::string& second : {raw, write("other.bin", std::string(kHost).replace(0, 1, "z"))}) {
    const ProgramOutcome r = kivpkg({"image", "--tile", "0", "--tensor", "x=" + raw, "--tensor", "x=" + second,
                                     "-o", path("tile.bin"), package_});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("kivpkg: --tensor: x given twice\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("tile.bin")));
  }
}

// Standard input, a pipe, a FIFO and a device are read as streams, raw or .npy, and never
// further than the tensor's size and one byte: an endless stream is refused as too long, a
// .npy's header is checked before its data, and a short stream for a huge tensor costs only
// what it sent.
TEST_F(KivpkgTensors, StreamsAreReadNoFurtherThanTheTensor) {
  const std::string tile7 = std::string(16, '\0') + kHost.substr(8);
  write("x.bin", kHost);
  write("x.npy", npy_of(kHost));
  write("short.bin", kHost.substr(0, 10));
  write("long.bin", kHost + "QR");
  write("short.npy", npy_of(kHost.substr(0, 10)));
  write("long.npy", npy_of(kHost + "QR"));
  write("t.npy", npy_of(kHost, "<i2", "(4, 2)"));
  // A file named "-" is not standard input.
  write("-", "not this");
  ASSERT_EQ(::mkfifo(path("feed").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("feed.npy").c_str(), 0600), 0);
  // x's slice on tile 7 read from 2^60 bytes into the host tensor, which no memory could hold.
  write("huge.kivpkg", testing::sample_package([](auto root) {
    auto input = root.initInputs(1)[0];
    input.setName("x");
    input.setDtype("u8");
    input.setShape({8});
    auto slice = input.initSlices(1)[0];
    slice.setTile(7);
    slice.setTileAddress(0x4c010);
    slice.setFileOffset(std::uint64_t{1} << 60);
    slice.setSize(8);
  }));
  const std::string huge_needs = std::to_string((std::uint64_t{1} << 60) + 8);

  const struct {
    std::string feed;  // what is started before kivpkg, feeding its standard input or a FIFO
    std::string tensor;
    std::string out;
    std::string err;
    std::string package = "sample.kivpkg";
  } cases[] = {
      {"cat x.bin |", "-", tile7, ""},
      {"cat x.npy |", "-", tile7, ""},
      {"cat x.bin |", "/dev/stdin", tile7, ""},
      {"cat x.bin > feed &", "feed", tile7, ""},
      {"cat x.npy > feed.npy &", "feed.npy", tile7, ""},
      {"cat short.bin |", "-", "", "kivpkg: standard input: tensor x needs 16 bytes, the buffer holds 10\n"},
      {"cat long.bin |", "-", "", "kivpkg: standard input: tensor x needs 16 bytes, the buffer holds more\n"},
      {"cat long.bin > feed &", "feed", "", "kivpkg: feed: tensor x needs 16 bytes, the buffer holds more\n"},
      {"", "/dev/zero", "", "kivpkg: /dev/zero: tensor x needs 16 bytes, the buffer holds more\n"},
      {"cat short.npy > feed.npy &", "feed.npy", "",
       "kivpkg: feed.npy: the array's shape holds more bytes than the file\n"},
      {"cat long.npy |", "-", "", "kivpkg: standard input: the array's shape holds 16 bytes, the file more\n"},
      {"{ cat x.npy; cat /dev/zero; } |", "-", "",
       "kivpkg: standard input: the array's shape holds 16 bytes, the file more\n"},
      {"cat t.npy |", "-", "", "kivpkg: standard input: tensor x has shape (2, 4), the array (4, 2)\n"},
      // A header that claims 4 GiB, followed by no end of bytes.
      {"{ printf '\\223NUMPY\\002\\000\\377\\377\\377\\377'; cat /dev/zero; } |", "-", "",
       "kivpkg: standard input: the .npy header says it takes 4294967307 bytes, more than any numpy writes for "
       "this tensor's array\n"},
      {"cat x.bin |", "-", "", "kivpkg: standard input: tensor x needs " + huge_needs + " bytes, the buffer holds 16\n",
       "huge.kivpkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed + " " + c.tensor);
    // A writer into a FIFO that kivpkg never opened is stopped, not left waiting.
    const std::string script = "cd '" + dir_.string() + "' || exit 9; " + c.feed + " '" + kKivpkg +
                               "' image --tile 7 --tensor x=" + c.tensor + " -o - " + c.package +
                               "; s=$?; kill $! 2>/dev/null; wait; exit $s";
    const ProgramOutcome r = testing::run_program("/bin/sh", {"-c", script}, dir_);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
  }
}

// Standard input redirected from a file is read as any stream, and may be read once: as the
// package or as one tensor. Writing over a file is no reading of it.
TEST_F(KivpkgTensors, StandardInputIsReadOnce) {
  const ProgramOutcome read = testing::run_program(
      kKivpkg, {"image", "--tile", "7", "--tensor", "x=-", "-o", path("tile.bin"), package_}, dir_, kHost);
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(testing::read_file(path("tile.bin")), std::string(16, '\0') + kHost.substr(8));

  const std::vector<std::string> twice[] = {
      {"image", "--tile", "0", "--tensor", "x=-", "--tensor", std::string(testing::kAwkwardName) + "=-", "-o",
       path("twice.bin"), package_},
      {"image", "--tile", "0", "--tensor", "x=-", "-o", path("twice.bin"), "-"},
  };
  for (const auto& args : twice) {
    const ProgramOutcome r = testing::run_program(kKivpkg, args, dir_, kHost);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("kivpkg: - (standard input) is named twice; it can be read only once\n")) << r.err;
    EXPECT_FALSE(fs::exists(path("twice.bin")));
  }
}

// An array with an empty dimension holds no bytes, however large its other dimensions: a .npy
// of shape (1000, 0) is the tensor of that shape, as a file and on standard input.
TEST_F(KivpkgTensors, AnEmptyArrayIsAnEmptyTensor) {
  const std::string package = write("empty.kivpkg", testing::sample_package([](auto root) {
    auto input = root.initInputs(1)[0];
    input.setName("e");
    input.setDtype("i16");
    input.setShape({1000, 0});
  }));
  const std::string empty = npy_of("", "<i2", "(1000, 0)");
  const ProgramOutcome bare = kivpkg({"image", "--tile", "0", "-o", "-", package});
  ASSERT_EQ(bare.status, 0);
  for (const ProgramOutcome& r :
       {kivpkg({"image", "--tile", "0", "--tensor", "e=" + write("e.npy", empty), "-o", "-", package}),
        testing::run_program(kKivpkg, {"image", "--tile", "0", "--tensor", "e=-", "-o", "-", package}, dir_, empty)}) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bare.out);
  }
}

TEST_F(KivpkgTensors, AllWritesIntoAnExistingFolderAndLeavesNoFolderOnFailure) {
  const std::string raw = write("x.bin", kHost);
  const std::string memory = path("memory");
  // The second run finds the folder the first made, and a file of the user's in it.
  for (int run = 0; run < 2; ++run) {
    const ProgramOutcome r = kivpkg({"image", "--all", "--tensor", "x=" + raw, "-o", memory, package_});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    if (run == 0) write("memory/notes.txt", "mine");
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(memory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "tile-0.bin", "tile-7.bin"}));
  EXPECT_EQ(testing::read_file(path("memory/tile-7.bin")), std::string(16, '\0') + "IJKLMNOP");
  EXPECT_EQ(testing::read_file(path("memory/notes.txt")), "mine");

  const std::string file = write("a-file", "x");
  const ProgramOutcome not_folder = kivpkg({"image", "--all", "-o", file, package_});
  EXPECT_EQ(not_folder.status, 1);
  EXPECT_EQ(not_folder.err, "kivpkg: " + file + ": not a folder\n");

  // A tensor of the wrong size fails after the folder was made.
  const ProgramOutcome failed =
      kivpkg({"image", "--all", "--tensor", "x=" + write("short.bin", "AB"), "-o", path("new/memory"), package_});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(fs::exists(path("new")));
}

// -o that names a dump of --memory or a --tensor file, by its name, through a link to it or to
// its folder, or a dump not there yet: refused before anything is written, the input intact.
TEST_F(KivpkgTensors, AnOutputNamingADumpOrATensorItReadsIsAUsageError) {
  const std::string raw = write("x.bin", kHost);
  ASSERT_EQ(kivpkg({"image", "--all", "--tensor", "x=" + raw, "-o", path("memory"), package_}).status, 0);
  const std::string npy = write("x.npy", npy_of(kHost));
  fs::create_symlink(path("memory/tile-0.bin"), path("dump-link.bin"));
  fs::create_symlink(path("memory"), path("memory-link"));
  fs::create_symlink(npy, path("npy-link.npy"));
  // image --all over a folder holding a tensor it reads under a dump's name.
  write("in-place/tile-7.bin", kHost);
  write("in-place/tile-0.bin", "old");
  const struct {
    std::vector<std::string> args;
    std::string named;  // the input -o names
  } cases[] = {
      {{"gather", package_, "x", "--memory", path("memory"), "-o", path("memory/tile-0.bin")}, path("memory/tile-0.bin")},
      {{"gather", package_, "x", "--memory", path("memory-link"), "-o", path("memory/tile-7.bin")},
       path("memory-link/tile-7.bin")},
      {{"gather", package_, "x", "--memory", path("memory"), "-o", path("dump-link.bin")}, path("memory/tile-0.bin")},
      {{"gather", package_, "x", "--memory", path("memory"), "-o", path("memory/tile-3.bin")}, path("memory/tile-3.bin")},
      {{"image", "--tile", "0", "--tensor", "x=" + npy, "-o", npy, package_}, npy},
      {{"image", "--tile", "0", "--tensor", "x=" + path("npy-link.npy"), "-o", npy, package_}, path("npy-link.npy")},
      {{"image", "--all", "--tensor", "x=" + path("in-place/tile-7.bin"), "-o", path("in-place"), package_},
       path("in-place/tile-7.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "kivpkg: -o names " + c.named + ", which the command reads; write elsewhere");
    EXPECT_NE(r.err.find("Usage: kivpkg " + c.args.front()), std::string::npos);
  }
  EXPECT_EQ(testing::read_file(path("memory/tile-7.bin")), std::string(16, '\0') + "IJKLMNOP");
  EXPECT_EQ(testing::read_file(path("memory/tile-0.bin")).size(), 0x2020u);
  EXPECT_FALSE(fs::exists(path("memory/tile-3.bin")));
  EXPECT_EQ(testing::read_file(npy), npy_of(kHost));
  EXPECT_EQ(testing::read_file(path("in-place/tile-7.bin")), kHost);
  EXPECT_EQ(testing::read_file(path("in-place/tile-0.bin")), "old");
}

TEST_F(KivpkgTensors, UsageErrors) {
  // In order: both tile choices at once, a folder's worth of images sent to standard output, a
  // tensor without "=", one without a name, gather without its memory, and a base with a bad hex
  // digit.
  const std::vector<std::string> cases[] = {
      {"image", "--tile", "0", "--all", "-o", "d", package_},
      {"image", "--all", "-o", "-", package_},
      {"image", "--tile", "0", "--tensor", "x", "-o", "-", package_},
      {"image", "--tile", "0", "--tensor", "=x.bin", "-o", "-", package_},
      {"gather", package_, "x", "-o", "-"},
      {"gather", package_, "x", "--memory", "d", "--base", "0x1g", "-o", "-"},
  };
  for (const auto& args : cases) {
    const ProgramOutcome r = kivpkg(args);
    // The message prints the second and third argument, so a new case needs at least three.
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2] << ": " << r.err;
    EXPECT_NE(r.err.find("Usage: kivpkg"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kiv_package
