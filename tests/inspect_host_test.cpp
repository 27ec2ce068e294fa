// inspect_host end to end: the built program runs on packages written to temporary files, and
// its standard output, standard error and exit status are compared byte for byte.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/scratch_folder.hpp"

// Runs the built programs as child processes on packages made in memory and compares what they
// print and how they exit. A test builds a message, frames it, writes it to the scratch folder and
// passes the path to `inspect`, which goes through `run` to spawn the program and collect an
// `Outcome`. Successful runs print the host calls first and then ten fixed tile probes; the
// failures tested here exit with 101 and an "Error: " line. `environ` is declared here because
// POSIX leaves that to the program, and `run` hands it to the child.
extern char** environ;

namespace kiv_package {
namespace {

using testing::Bytes;
namespace wire = application_capnp;
namespace fs = std::filesystem;

// The macro must expand to a string literal, since it is joined to the file name at compile time.
// `posix_spawn` does not search PATH, so this has to be a usable path.
const std::string kInspectHost = KIV_BINARY_DIR "/inspect_host";
const std::string kWriteExample = KIV_BINARY_DIR "/write_example";

// `status` stays -1 if the program could not be started or was ended by a signal. `out` stays
// empty if standard output was sent elsewhere.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Reads in binary, so the comparison sees the exact bytes. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The base class supplies `dir_` and `write`, the scratch folder and the way to put packages into
// it.
class InspectHost : public testing::ScratchFolderTest {
 protected:

  // Runs `program` with `args`; standard output goes to `stdout_path` when one is given (and is
  // then not captured), to a capture file otherwise. `stdout_fd` overrides both.
  Outcome run(const std::string& program, const std::vector<std::string>& args,
          const std::string& stdout_path = "", int stdout_fd = -1) {
    // Capturing in files lets the child finish without anyone draining a pipe. Each run truncates
    // the files it uses, so their contents are copied into the result before returning.
    const fs::path out_file = dir_ / "stdout";
    const fs::path err_file = dir_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input the child cannot wait for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
      // The copy made at descriptor 1 is not close-on-exec, so it survives into the program even
      // if `stdout_fd` itself does not.
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
      const std::string target = stdout_path.empty() ? out_file.string() : stdout_path;
      // `target` is gone before the spawn; this works because POSIX has addopen copy the path.
      posix_spawn_file_actions_addopen(&actions, 1, target.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The cast only fits the parameter type. The pointers refer into `program` and `args`, which
    // outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome result;
    // Failure comes back as an error number in the return value, so 0 is the only success.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    // Without a child, `pid` may still be 0, and `waitpid` would then wait for any child of the
    // process group.
    if (spawned != 0) return result;
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // When output went elsewhere, the capture file is missing or left from an earlier run, so it
    // is not read.
    if (stdout_path.empty() && stdout_fd < 0) result.out = slurp(out_file);
    result.err = slurp(err_file);
    return result;
  }

  Outcome inspect(const std::vector<std::string>& args) { return run(kInspectHost, args); }
};

// The output for a package with no outputs on the probed tiles. The tile numbers and their order
// are fixed in the program's output and do not depend on the package.
std::string none_lines() {
  std::string out;
  for (const char* tile : {"0", "1", "2", "3", "29", "31", "63", "64", "1409", "1471"}) {
    out += std::string("tile=") + tile + " outputs=None\n";
  }
  return out;
}

Bytes minimal_bytes() {
  capnp::MallocMessageBuilder message;
  testing::minimal_package(message);
  return testing::frame(message);
}

// Tiles are stored in the order given, and `initTiles` replaces any list set before, so one call
// must name them all.
void add_tiles(wire::Application::Builder root, std::initializer_list<std::uint32_t> numbers) {
  auto tiles = root.initTiles(numbers.size());
  unsigned i = 0;
  for (std::uint32_t n : numbers) tiles[i++].setPhysicalTile(n);
}

// `size` is the number that a probe line prints beside the output's name.
struct SliceShape {
  std::uint32_t tile;
  std::uint64_t size;
};
struct BindingShape {
  const char* name;
  std::vector<SliceShape> slices;
};

// `list` must have been initialised with as many elements as `shapes`, since both are walked by
// the same index.
void set_bindings(capnp::List<wire::Binding>::Builder list, const std::vector<BindingShape>& shapes) {
  for (unsigned i = 0; i < shapes.size(); ++i) {
    list[i].setName(shapes[i].name);
    list[i].setDtype("f32");
    auto slices = list[i].initSlices(shapes[i].slices.size());
    for (unsigned k = 0; k < shapes[i].slices.size(); ++k) {
      slices[k].setTile(shapes[i].slices[k].tile);
      // Slices of one binding lie 4096 bytes apart, but the addresses start again at 0x60000 for
      // each binding. In the ordering test, "first" and "second" therefore share an address on
      // tile 0, and the package still reads.
      slices[k].setTileAddress(0x60000 + k * 0x1000);
      slices[k].setSize(shapes[i].slices[k].size);
    }
  }
}

TEST_F(InspectHost, FailsWithoutAPackagePath) {
  const Outcome r = inspect({});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: package path\n");
}

TEST_F(InspectHost, ReportsTheOperatingSystemErrorOfAFileThatCannotBeOpened) {
  // The file is never created, so opening it fails with ENOENT, which is code 2 on Linux.
  const Outcome r = inspect({(dir_ / "missing.kivpkg").string()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Os { code: 2, kind: ENOENT, message: \"No such file or directory\" }\n");
}

TEST_F(InspectHost, RefusesAPathThatIsNotUtf8) {
  // The byte 0xff occurs nowhere in valid UTF-8. The file does not exist either, so this message
  // shows that the name is checked before the file is opened.
  const Outcome r = inspect({(dir_ / "bad\xff.kivpkg").string()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: package path is not valid UTF-8\n");
}

TEST_F(InspectHost, ReportsReadFailuresByTheirDebugRendering) {
  capnp::MallocMessageBuilder wrong_version;
  testing::minimal_package(wrong_version).setSchemaVersion(4);
  capnp::MallocMessageBuilder no_tiles;
  // Starts from a bare root instead of `minimal_package`, so the header is valid and the tile list
  // is left unset.
  testing::set_valid_header(no_tiles.initRoot<wire::Application>());
  capnp::MallocMessageBuilder bad_name;
  // The name is empty and there are no slices. The expected text keeps the space before its
  // closing quote.
  set_bindings(testing::minimal_package(bad_name).initOutputs(1), {{"", {}}});

  const struct {
    const char* name;
    Bytes bytes;
    std::string err;
  } cases[] = {
      {"wrong schema version", testing::frame(wrong_version),
       "Error: Invalid(\"incompatible package header\")\n"},
      {"no tiles", testing::frame(no_tiles), "Error: Invalid(\"application has no tiles\")\n"},
      {"empty output name", testing::frame(bad_name),
       "Error: Invalid(\"empty or duplicate binding \")\n"},
      {"empty file", {}, "Error: Capnp(Exception { kind: Failed, description: \"Premature EOF\" })\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name serves each case, so the contents alone make the difference.
    const Outcome r = inspect({write("case.kivpkg", c.bytes)});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(InspectHost, PackageWithoutCallsOrOutputsPrintsTenEmptyProbeLines) {
  const Outcome r = inspect({write("minimal.kivpkg", minimal_bytes())});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Tiles that the package does not contain still get a line, so the count stays at ten.
  EXPECT_EQ(r.out, none_lines());
}

TEST_F(InspectHost, ProbeLinesListOutputPiecesInBindingAndSliceOrder) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::Application>();
  testing::set_valid_header(root);
  // Tile 5 is not among the probed numbers, which lets the test show that its outputs are left
  // out.
  add_tiles(root, {0, 1, 2, 3, 5, 1471});
  // Tile 2 holds only an input and, below, tile 3 only a weight; both must print None, as only
  // outputs count.
  set_bindings(root.initInputs(1), {{"in", {{2, 4}}}});
  // Tile 0 gets two slices of "first" and one of "second": they print as 16, 32, 64, one entry per
  // slice and not summed. The third name covers escaping: quote, backslash, tab and 0x7f are
  // escaped, while the two bytes of é pass through unchanged.
  set_bindings(root.initOutputs(4), {
                                        {"first", {{0, 16}, {0, 32}, {5, 8}}},
                                        {"second", {{0, 64}, {1, 4096}}},
                                        {"q\"\\\t\x7f\xc3\xa9", {{1471, 1}}},
                                        {"hidden", {{5, 2}}},
                                    });
  set_bindings(root.initWeights(1), {{"w", {{3, 4}}}});

  const Outcome r = inspect({write("outputs.kivpkg", testing::frame(message))});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "tile=0 outputs=Some([(\"first\", 16), (\"first\", 32), (\"second\", 64)])\n"
            "tile=1 outputs=Some([(\"second\", 4096)])\n"
            "tile=2 outputs=None\n"
            "tile=3 outputs=None\n"
            "tile=29 outputs=None\n"
            "tile=31 outputs=None\n"
            "tile=63 outputs=None\n"
            "tile=64 outputs=None\n"
            "tile=1409 outputs=None\n"
            "tile=1471 outputs=Some([(\"q\\\"\\\\\\t\\u{7f}\xc3\xa9\", 1)])\n");
}

Bytes calls_package() {
  capnp::MallocMessageBuilder message;
  auto root = testing::minimal_package(message);
  auto host = root.initHostExchange();
  auto page = host.initPages(1)[0];
  page.setIndex(0);
  page.setSize(64);
  auto calls = host.initCalls(3);
  calls[0].setName("fwd");
  calls[0].setPhases(3);
  auto inputs = calls[0].initInputs(3);
  for (unsigned i = 0; i < 3; ++i) inputs[i].setSize(1);
  // Ends are running totals over the inputs: the first batch is input 0, the second is inputs 1
  // and 2, and the last end equals the count of 3.
  calls[0].setInputBatchEnds({1, 3});
  // Call names are printed raw, so these quotes appear without backslashes, unlike those in output
  // names.
  calls[1].setName("sync \"ü\"");
  // The largest 32-bit value would print as -1 if it were treated as signed.
  calls[1].setPhases(4294967295u);
  calls[1].initOutputs(2);
  calls[1].setOutputBatchEnds({2});
  // An empty name is accepted for a call, although it is refused for a binding.
  calls[2].setName("");
  return testing::frame(message);
}

TEST_F(InspectHost, PrintsOneLinePerHostCallBeforeTheProbeLines) {
  const Outcome r = inspect({write("calls.kivpkg", calls_package())});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "call=fwd phases=3 input_ends=[1, 3] output_ends=[]\n"
            "call=sync \"ü\" phases=4294967295 input_ends=[] output_ends=[2]\n"
            "call= phases=0 input_ends=[] output_ends=[]\n" +
                none_lines());
}

TEST_F(InspectHost, IgnoresArgumentsAfterThePath) {
  const std::string path = write("calls.kivpkg", calls_package());
  const Outcome alone = inspect({path});
  const Outcome extra = inspect({path, "--help", (dir_ / "missing").string()});
  // Neither extra argument has an effect: no help text appears, and the missing path is not
  // opened.
  EXPECT_EQ(extra.status, 0);
  EXPECT_EQ(extra.err, "");
  EXPECT_EQ(extra.out, alone.out);
}

TEST_F(InspectHost, ReportsAFailedWriteToStandardOutput) {
  const std::string path = write("calls.kivpkg", calls_package());
  // On Linux, writes to /dev/full fail with ENOSPC, so the package reads normally and only the
  // printing fails.
  const Outcome full = run(kInspectHost, {path}, "/dev/full");
  EXPECT_EQ(full.status, 101);
  EXPECT_EQ(full.err,
            "Error: failed printing to stdout: Os { code: 28, kind: ENOSPC, message: \"No space "
            "left on device\" }\n");

  // A reader that has gone away is a failed write too, not a death by SIGPIPE.
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the copy at
  // descriptor 1. The read end is closed before the spawn, so a write finds no reader and fails
  // with EPIPE.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // If SIGPIPE ended the program, `run` would report the signal and the status would be -1 instead
  // of 101.
  const Outcome broken = run(kInspectHost, {path}, "", fds[1]);
  ::close(fds[1]);
  EXPECT_EQ(broken.status, 101);
  EXPECT_EQ(broken.err,
            "Error: failed printing to stdout: Os { code: 32, kind: EPIPE, message: \"Broken "
            "pipe\" }\n");
}

TEST_F(InspectHost, InspectsTheBundledExample) {
  const std::string path = (dir_ / "example.kivpkg").string();
  const Outcome written = run(kWriteExample, {path});
  // Stops here if the example was not written, since the checks below would then only report a
  // missing file.
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");

  const Outcome r = inspect({path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Unlike the small packages above, this one gives each of the ten probed tiles an output. Tile
  // 63 lists "features" four times, once per slice, and tile 0 shows two bindings together.
  EXPECT_EQ(r.out,
            "call=load_weights phases=1 input_ends=[1, 3] output_ends=[]\n"
            "call=forward phases=3 input_ends=[2, 3] output_ends=[2, 3]\n"
            "call=readback phases=1 input_ends=[] output_ends=[2, 3]\n"
            "call=reset phases=0 input_ends=[] output_ends=[]\n"
            "tile=0 outputs=Some([(\"logits\", 1000), (\"top1\", 32)])\n"
            "tile=1 outputs=Some([(\"logits\", 1000)])\n"
            "tile=2 outputs=Some([(\"logits\", 1000)])\n"
            "tile=3 outputs=Some([(\"logits\", 1000)])\n"
            "tile=29 outputs=Some([(\"logits\", 1000)])\n"
            "tile=31 outputs=Some([(\"logits\", 1000)])\n"
            "tile=63 outputs=Some([(\"features\", 512), (\"features\", 512), (\"features\", 512), "
            "(\"features\", 512)])\n"
            "tile=64 outputs=Some([(\"attention.weights\", 512)])\n"
            "tile=1409 outputs=Some([(\"kv_cache\", 512)])\n"
            "tile=1471 outputs=Some([(\"probabilities\", 1000)])\n");

  // The example is the same package every time it is written.
  const std::string again = (dir_ / "again.kivpkg").string();
  // Written under a second name so that both files exist for a comparison byte for byte.
  ASSERT_EQ(run(kWriteExample, {again}).status, 0);
  EXPECT_EQ(slurp(again), slurp(path));
}

}  // namespace
}  // namespace kiv_package
