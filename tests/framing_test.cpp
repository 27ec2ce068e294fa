// Framing: the segment table, premature ends, and what the reader may and may not read.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/fixtures.hpp"
#include "support/io_error.hpp"

namespace kiv_package::testing {
namespace {

// These constants are compared with the whole debug text, so a change of wording or of its
// formatting fails the tests.
const std::string kPrematureEnd = R"(Capnp(Exception { kind: Failed, description: "Premature EOF" }))";
const std::string kTooManySegments =
    R"(Capnp(Exception { kind: Failed, description: "Message has too many segments." }))";
// Also serves as the sign that framing succeeded: the header is judged only after the segment
// table has been accepted and the root read.
const std::string kBadHeader = R"(Invalid("incompatible package header"))";

// Writes the value in little-endian order whatever the host's order: 100 becomes 64 00 00 00 in
// hex. The caller must make sure that four bytes exist from `at` on.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
}

// A one-word root struct with schema version 4: readable, but refused by the header test.
std::vector<std::uint64_t> refused_root_segment() { return {struct_pointer(0, 1, 0), 4}; }

// A stream that counts what is read from it and notes when it is closed.
class TrackedInput final : public InputStream {
 public:
  // Kept outside the stream, because the read destroys the stream and the test looks at the log
  // afterwards. The log must therefore outlive the stream.
  struct Log {
    std::size_t consumed = 0;
    bool closed = false;
  };
  TrackedInput(Bytes bytes, Log& log) : bytes_(std::move(bytes)), log_(log) {}
  ~TrackedInput() override { log_.closed = true; }
  std::expected<std::size_t, std::error_code> read_some(std::span<std::byte> into) override {
    // Gives at most what is left, so once all bytes are consumed it returns 0, which stands for
    // the end of the stream.
    const std::size_t n = std::min(into.size(), bytes_.size() - log_.consumed);
    std::memcpy(into.data(), bytes_.data() + log_.consumed, n);
    log_.consumed += n;
    return n;
  }

 private:
  Bytes bytes_;
  Log& log_;
};

class FailingInput final : public InputStream {
 public:
  std::expected<std::size_t, std::error_code> read_some(std::span<std::byte>) override {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
};

TEST(Framing, ShortStreamsArePrematureEnds) {
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"five bytes", Bytes(5)},
      {"seven bytes", Bytes(7)},
      {"ends inside the segment table", [] {
         Bytes b(8);
         put32(b, 0, 3);  // four segments: eight more table bytes that never come
         return b;
       }()},
      {"ends inside the segments", [] {
         Bytes b = frame_words({refused_root_segment()});
         // Offset 4 holds the size of the first segment. It now claims 100 words, or 800 bytes,
         // while only the two words of the root segment follow.
         put32(b, 4, 100);
         return b;
       }()},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(read_error(bytes), kPrematureEnd) << name;
}

TEST(Framing, SegmentCountLimits) {
  // 511 segments (count field 510): accepted, the root is read and its header judged.
  std::vector<std::vector<std::uint64_t>> segments(511);
  // The root lives in the first segment and the other 510 stay empty. Getting the header error
  // shows that the table passed.
  segments[0] = refused_root_segment();
  EXPECT_EQ(read_error(frame_words(segments)), kBadHeader);

  // The field holds the count minus one, so 511 means 512 segments, one too many. Adding one to
  // 0xFFFFFFFF in 32 bits gives 0, so a limit checked after such a sum would let it through.
  for (std::uint32_t count_field : {511u, 0xFFFFFFFFu}) {
    Bytes bytes = frame_words({refused_root_segment()});
    put32(bytes, 0, count_field);
    EXPECT_EQ(read_error(bytes), kTooManySegments) << count_field;
  }
}

TEST(Framing, PaddingWordIsIgnored) {
  Bytes bytes = frame_words({refused_root_segment(), {0}});
  // Two segments need a count and two sizes, 12 bytes, padded to 16. The segments add 2 + 1 words.
  // With a single segment there would be no padding to test.
  ASSERT_EQ(bytes.size(), 16u + 3 * 8);
  put32(bytes, 12, 0xDEADBEEF);
  EXPECT_EQ(read_error(bytes), kBadHeader);
}

TEST(Framing, ReadErrorCarriesItsDescription) {
  auto app = Application::read(std::make_unique<FailingInput>());
  ASSERT_FALSE(app);
  const auto& capnp = std::get<CapnpError>(app.error().cause());
  EXPECT_NE(capnp.description.find(std::make_error_code(std::errc::io_error).message()),
            std::string::npos);
}

TEST(Framing, ReadsExactlyTheMessageAndClosesTheStream) {
  capnp::MallocMessageBuilder message;
  minimal_package(message);
  const Bytes package = frame(message);
  Bytes followed = package;
  for (char c : std::string("trailing bytes that belong to someone else")) {
    followed.push_back(static_cast<std::byte>(c));
  }

  TrackedInput::Log log;
  auto app = Application::read(std::make_unique<TrackedInput>(followed, log));
  ASSERT_TRUE(app) << app.error().debug();
  // Equality shows that the reader does not read ahead: one extra byte taken from the trailing
  // text would be counted.
  EXPECT_EQ(log.consumed, package.size());
  EXPECT_TRUE(log.closed);
  EXPECT_EQ(*app, *read_bytes(package));

  // A read that fails must let go of its stream too.
  TrackedInput::Log failed;
  EXPECT_FALSE(Application::read(std::make_unique<TrackedInput>(Bytes(3), failed)));
  EXPECT_TRUE(failed.closed);
}

TEST(Framing, PipeKeepsTheBytesAfterTheMessage) {
  capnp::MallocMessageBuilder message;
  minimal_package(message);
  const Bytes package = frame(message);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Nobody reads yet, so the whole package has to fit in the pipe's buffer or this write would
  // block.
  ASSERT_EQ(write(fds[1], package.data(), package.size()), static_cast<ssize_t>(package.size()));
  ASSERT_EQ(write(fds[1], "rest", 4), 4);
  close(fds[1]);

  // Both descriptors refer to the same pipe. The read closes its duplicate, and the original
  // remains to show what was left behind.
  const int handed_over = dup(fds[0]);
  auto app = Application::read(std::make_unique<FileInput>(handed_over));
  ASSERT_TRUE(app) << app.error().debug();
  EXPECT_EQ(fcntl(handed_over, F_GETFD), -1) << "the stream must be closed by the read";

  char rest[8] = {};
  // Four of the eight zeroed bytes are filled, so `rest` stays terminated for the string
  // comparison.
  EXPECT_EQ(read(fds[0], rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "rest");
  close(fds[0]);
}

TEST(Framing, PathWithANulIsRefusedNotCutShort) {
  // "/dev/null" exists: a name cut at its NUL would open it instead of failing.
  const std::string path("/dev/null\0.kivpkg", 17);
  auto input = FileInput::open(path);
  ASSERT_FALSE(input);
  EXPECT_TRUE(testing::is_io_error(input.error(), std::errc::invalid_argument, path));
}

TEST(Framing, MessageOverSixtyFourMebibytesHasNoLimit) {
  // That is 67,112,960 bytes in the text alone, above Cap'n Proto's default traversal limit of 8
  // Mi words, which is 64 MiB.
  const std::size_t size = (64u << 20) + 4096;
  capnp::MallocMessageBuilder message(size / 8 + 64);
  auto root = minimal_package(message);
  auto text = root.initCompilerVersion(size);
  std::memset(text.begin(), 'v', size);
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error().debug();
  EXPECT_EQ(app->compiler_version.size(), size);
}

// Peak resident memory of a child process that runs `work`, in KiB; -1 if the work failed.
long child_peak_kib(const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    // Leaves without running the exit handlers or flushing the output buffers copied from the
    // parent. `work` reports a failure by calling _exit with another status itself.
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  // Reports the usage of this one child. RUSAGE_CHILDREN would give the largest of all children so
  // far, and the runs could not be told apart.
  wait4(pid, &status, 0, &usage);
  const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return succeeded ? usage.ru_maxrss : -1;
}

TEST(Framing, HostileTableAllocatesOnlyWhatArrives) {
  // 511 segments of 0xFFFFFFFF words each (about 17.5 TB declared) in a 4 KiB file.
  Bytes hostile(4096);
  put32(hostile, 0, 510);
  // The table takes 4 + 4 * 511 = 2048 bytes and is complete, so the read gets past it and runs
  // out in the segments, with 2048 bytes left.
  for (std::size_t i = 0; i < 511; ++i) put32(hostile, 4 + 4 * i, 0xFFFFFFFF);

  // A forked child starts with memory shared from the test process, so only the growth over a
  // child that does nothing says something about the read.
  const long baseline = child_peak_kib([] {});
  const long from_memory = child_peak_kib([&] {
    if (read_error(hostile) != kPrematureEnd) _exit(1);
  });
  const long from_pipe = child_peak_kib([&] {
    int fds[2];
    if (pipe(fds) != 0) _exit(1);
    if (write(fds[1], hostile.data(), hostile.size()) != 4096) _exit(1);
    // With the write end still open the reader would wait for more bytes instead of seeing the
    // end.
    close(fds[1]);
    auto app = Application::read(std::make_unique<FileInput>(fds[0]));
    if (app || app.error().debug() != kPrematureEnd) _exit(1);
  });
  // Must come before the comparisons below: a failed child yields -1, which would pass any upper
  // bound.
  ASSERT_GT(from_memory, 0) << "the read from memory did not fail with a premature end";
  ASSERT_GT(from_pipe, 0) << "the read from a pipe did not fail with a premature end";
  std::printf("peak KiB: baseline %ld, memory %ld, pipe %ld\n", baseline, from_memory, from_pipe);
  EXPECT_LT(from_memory - baseline, 4 * 1024) << "KiB";
  EXPECT_LT(from_pipe - baseline, 4 * 1024) << "KiB";
  RecordProperty("peak_kib_over_baseline_memory", std::to_string(from_memory - baseline));
  RecordProperty("peak_kib_over_baseline_pipe", std::to_string(from_pipe - baseline));
}

}  // namespace
}  // namespace kiv_package::testing
