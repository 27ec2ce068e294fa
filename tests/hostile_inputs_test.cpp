// Packages built to hurt the reader: pointers into segments that do not exist or past the end
// of their own, lists that declare far more elements than the message holds, texts without their
// NUL, and pointers that all share one target. Each must end in a `Capnp` error, quickly and
// without allocating more than a few megabytes.
//
// Two other kinds of hostile input are tested where their guard lives: segment tables that
// declare terabytes (framing_test) and lists of zero-sized elements (zero_sized_lists_test).
//
// A pointer chain deeper than the nesting limit of 64 cannot be built for this schema: no struct
// contains itself, directly or through a list, so the deepest path a decoder follows is
// root, profile plans, plan, steps, step, metadata, entry, text (eight levels); and far pointers
// are not nested (a landing pad may not be another far pointer). So no test tries one.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace kiv_package::testing {
namespace {

using Words = std::vector<std::uint64_t>;

constexpr std::uint8_t kByteElements = 2;
constexpr std::uint8_t kFourByteElements = 4;
constexpr std::uint8_t kCompositeElements = 7;

// The root with the accepted header, twelve pointer slots, and "kiv30" after them. Content
// hung from a slot with `attach` goes after everything already there.
struct RawPackage {
  static constexpr std::size_t kPointers = 3;  // first pointer slot: after the root pointer and data
  Words words;

  RawPackage() {
    words.assign(15, 0);
    words[0] = struct_pointer(0, 2, 12);
    words[1] = 5 | std::uint64_t{0x4c000} << 32;
    words[2] = 0x9c000;
    words[kPointers + 1] = list_pointer(15 - static_cast<std::int32_t>(kPointers + 1) - 1, kByteElements, 6);
    words.push_back(0x00303376696bull);  // "kiv30" and its NUL
  }

  // Appends `content` and points word `at` at it with `pointer(offset from `at` + 1)`.
  void attach(std::size_t at, const std::function<std::uint64_t(std::int32_t)>& pointer,
              const Words& content) {
    words[at] = pointer(static_cast<std::int32_t>(words.size() - at - 1));
    words.insert(words.end(), content.begin(), content.end());
  }
  static std::size_t slot(std::size_t index) { return kPointers + index; }
};

std::uint64_t far_pointer(std::uint32_t segment, std::uint32_t offset, bool double_far = false) {
  return 2 | std::uint64_t{double_far} << 2 | std::uint64_t{offset} << 3 |
         std::uint64_t{segment} << 32;
}

struct Outcome {
  std::string error;       // debug rendering, or "<read succeeded>"
  long peak_kib_over = 0;  // peak resident memory of the read over that of an idle child
  double seconds = 0;
};

// Reads `bytes` in a child process so that its peak resident memory is the read's own.
long child_peak_kib(const std::function<bool()>& work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

Outcome read_hostile(const Bytes& bytes) {
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  outcome.error = read_error(bytes);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long idle = child_peak_kib([] { return true; });
  const long reading = child_peak_kib([&] { return read_error(bytes) == outcome.error; });
  outcome.peak_kib_over = reading < 0 ? -1 : reading - idle;
  return outcome;
}

struct Case {
  const char* name;
  std::function<Bytes()> package;
  const char* description;  // a part of the reader's description
};

void expect_bounded_capnp_errors(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read_hostile(c.package());
    std::printf("%s: %s; peak +%ld KiB, %.3f s\n", c.name, outcome.error.c_str(),
                outcome.peak_kib_over, outcome.seconds);
    EXPECT_EQ(outcome.error.rfind("Capnp(", 0), 0u) << outcome.error;
    EXPECT_NE(outcome.error.find(c.description), std::string::npos) << outcome.error;
    EXPECT_GE(outcome.peak_kib_over, 0) << "the read in the child did not end the same way";
    EXPECT_LT(outcome.peak_kib_over, 8 * 1024) << "KiB";
    EXPECT_LT(outcome.seconds, 1.0);
  }
}

TEST(HostileInputs, FarPointersToMissingSegments) {
  expect_bounded_capnp_errors({
      {"root into segment 7 of one",
       [] { return frame_words({{far_pointer(7, 0), 0}}); },
       "far pointer to unknown segment"},
      {"tiles into segment 1 of one",
       [] {
         RawPackage p;
         p.words[RawPackage::slot(2)] = far_pointer(1, 0);
         return frame_words({p.words});
       },
       "far pointer to unknown segment"},
      {"double far whose pad lies past the end of segment 1",
       [] {
         RawPackage p;
         p.words[RawPackage::slot(2)] = far_pointer(1, 4, true);
         return frame_words({p.words, {0, 0}});
       },
       "out-of-bounds"},
      {"largest segment number",
       [] {
         RawPackage p;
         p.words[RawPackage::slot(9)] = far_pointer(0xffffffff, 0);
         return frame_words({p.words});
       },
       "far pointer to unknown segment"},
  });
}

TEST(HostileInputs, PointersOutOfBounds) {
  const auto struct_at = [](std::uint16_t data, std::uint16_t pointers) {
    return [=](std::int32_t offset) { return struct_pointer(offset, data, pointers); };
  };
  expect_bounded_capnp_errors({
      {"root past the end", [] { return frame_words({{struct_pointer(100, 2, 12)}}); },
       "out-of-bounds struct pointer"},
      {"root before the start",
       [] { return frame_words({{struct_pointer(-1000, 2, 12), 0}}); },
       "out-of-bounds struct pointer"},
      {"tiles list past the end",
       [] {
         RawPackage p;
         p.words[RawPackage::slot(2)] = list_pointer(1 << 20, kCompositeElements, 4);
         return frame_words({p.words});
       },
       "out-of-bounds"},
      {"host exchange struct reaching past the end",
       [&] {
         RawPackage p;
         p.attach(RawPackage::slot(6), struct_at(3, 3), {0, 0});
         return frame_words({p.words});
       },
       "out-of-bounds struct pointer"},
      {"segment data past the end",
       [] {
         RawPackage p;
         // One tile whose one segment's data declares 64 KiB.
         p.attach(RawPackage::slot(2), [](std::int32_t o) { return list_pointer(o, kCompositeElements, 3); },
                  {struct_pointer(1, 2, 1), 0, 0, 0});
         const std::size_t segments = p.words.size() - 1;
         p.attach(segments, [](std::int32_t o) { return list_pointer(o, kCompositeElements, 3); },
                  {struct_pointer(1, 2, 1), 0x4c000, 0, 0});
         const std::size_t data = p.words.size() - 1;
         p.words[data] = list_pointer(0, kByteElements, 1 << 16);
         return frame_words({p.words});
       },
       "out-of-bounds"},
  });
}

TEST(HostileInputs, ListsOfTwoToTheTwentyEightWordsOutOfBounds) {
  constexpr std::uint32_t kCount = 1u << 28;  // a gigabyte of 32-bit elements in a tiny message
  expect_bounded_capnp_errors({
      {"attach order",
       [] {
         RawPackage p;
         p.attach(RawPackage::slot(6), [](std::int32_t o) { return struct_pointer(o, 2, 3); },
                  {0, 0, 0, 0, 0});
         const std::size_t attach_order = p.words.size() - 2;
         p.words[attach_order] = list_pointer(0, kFourByteElements, kCount);
         return frame_words({p.words});
       },
       "out-of-bounds"},
      {"binding shape",
       [] {
         RawPackage p;
         p.attach(RawPackage::slot(3), [](std::int32_t o) { return list_pointer(o, kCompositeElements, 4); },
                  {struct_pointer(1, 0, 4), 0, 0, 0, 0});
         const std::size_t shape = p.words.size() - 2;
         p.words[shape] = list_pointer(0, kFourByteElements, kCount);
         return frame_words({p.words});
       },
       "out-of-bounds"},
      {"batch ends, through a host call",
       [] {
         RawPackage p;
         p.attach(RawPackage::slot(6), [](std::int32_t o) { return struct_pointer(o, 2, 3); },
                  {0, 0, 0, 0, 0});
         const std::size_t calls = p.words.size() - 1;
         // One call with 2 data words and 5 pointers; its input batch ends declare 2^28.
         p.attach(calls, [](std::int32_t o) { return list_pointer(o, kCompositeElements, 7); },
                  {struct_pointer(1, 2, 5), 0, 0, 0, 0, 0, 0, 0});
         const std::size_t batch_ends = p.words.size() - 2;
         p.words[batch_ends] = list_pointer(0, kFourByteElements, kCount);
         return frame_words({p.words});
       },
       "out-of-bounds"},
  });
}

TEST(HostileInputs, TextsWithoutTheirNul) {
  // "kiv30" declared as 5 bytes: its last byte is '0', not NUL.
  const auto header_without_nul = [] {
    RawPackage p;
    p.words[RawPackage::slot(1)] = list_pointer(15 - static_cast<std::int32_t>(RawPackage::slot(1)) - 1, kByteElements, 5);
    return frame_words({p.words});
  };
  const auto binding_name_without_nul = [] {
    RawPackage p;
    p.attach(RawPackage::slot(3),
             [](std::int32_t o) { return list_pointer(o, kCompositeElements, 4); },
             {struct_pointer(1, 0, 4), 0, 0, 0, 0});
    const std::size_t name = p.words.size() - 4;
    p.attach(name, [](std::int32_t o) { return list_pointer(o, kByteElements, 3); },
             {0x7a7978});  // "xyz"
    return frame_words({p.words});
  };
  expect_bounded_capnp_errors({
      {"target", header_without_nul, "Message contains text that is not NUL-terminated."},
      {"binding name", binding_name_without_nul, "Message contains text that is not NUL-terminated."},
  });
}

// Every step of a plan points at one shared list of metadata entries. Decoded naively, the list
// would be copied once per step: 2048 steps times 2048 entries are four million pairs of strings,
// a quarter of a gigabyte of records from a message of 150 KB. Each copy is charged against the
// message size, so the read is refused after a handful of steps.
TEST(HostileInputs, ListsSharedByManyPointersAreNotCopiedWithoutBound) {
  constexpr std::uint32_t kSteps = 2048, kEntries = 2048;
  constexpr std::uint32_t kStepWords = 3 + 4;
  const auto composite = [](std::uint32_t words) {
    return [=](std::int32_t o) { return list_pointer(o, kCompositeElements, words); };
  };
  RawPackage p;
  p.attach(RawPackage::slot(2), composite(3), {struct_pointer(1, 2, 1), 0, 0, 0});  // tile 0
  p.attach(RawPackage::slot(9), composite(2), {struct_pointer(1, 1, 1), 0, 0});     // its plan
  const std::size_t plan_steps = p.words.size() - 1;
  Words steps{struct_pointer(static_cast<std::int32_t>(kSteps), 3, 4)};
  for (std::uint32_t i = 0; i < kSteps; ++i) {
    steps.insert(steps.end(), {i, 0, 0, 0, 0, 0, 0});
  }
  const std::size_t first_step = p.words.size() + 1;  // after the list's tag
  p.attach(plan_steps, composite(kSteps * kStepWords), steps);
  const std::size_t shared = p.words.size();
  p.words.push_back(struct_pointer(static_cast<std::int32_t>(kEntries), 0, 2));
  p.words.insert(p.words.end(), 2 * kEntries, 0);
  for (std::uint32_t i = 0; i < kSteps; ++i) {
    const std::size_t metadata = first_step + i * kStepWords + 3 + 2;
    p.words[metadata] = list_pointer(static_cast<std::int32_t>(shared - metadata - 1),
                                     kCompositeElements, 2 * kEntries);
  }
  expect_bounded_capnp_errors({
      {"metadata shared by every step", [&] { return frame_words({p.words}); },
       "message refers to more data than it holds"},
  });

  // The same package with the metadata pointer of one step only reads: nothing but the sharing
  // is refused.
  for (std::uint32_t i = 1; i < kSteps; ++i) p.words[first_step + i * kStepWords + 3 + 2] = 0;
  auto app = read_bytes(frame_words({p.words}));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->profile_tiles.at(0).steps.at(0).metadata.size(), kEntries);
}

}  // namespace
}  // namespace kiv_package::testing
