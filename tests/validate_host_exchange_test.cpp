// Host exchange: the page table, the command word of the startup protocol, and host calls with
// their invocations, batch ends and slice bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "validate/host_batch_ends.hpp"
#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// Exercises validation of the host exchange: page table first, then the startup command word, then
// the host calls one after another. Most tests edit an application and compare its verdict, while
// the batch end test calls its validator directly. Limits are probed on both sides, including sums
// that wrap past 64 bits, because a wrapped sum could look small enough to fit. Several cases hold
// two faults at once, and the reported one fixes the order of the checks.
constexpr const char* kBadTable = "invalid host page table";
constexpr const char* kBadStartup = "invalid host startup protocol";
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

HostExchange& exchange(Application& a) { return a.host_exchange; }
// Picks the first call by position, not by name, so it still works after a case clears the name.
// The call list must not be empty.
HostCall& fwd(Application& a) { return a.host_exchange.calls.front(); }

TEST(ValidateHostPages, PageTable) {
  const ValidationCase cases[] = {
      {"repeated index",
       [](Application& a) {
         // Replacing the whole exchange also removes the host calls, and without calls the command
         // page is not checked. That leaves the page table rules alone to decide the case.
         exchange(a) = HostExchange{.pages = {{.index = 1, .size = 8}, {.index = 1, .size = 16}}};
       },
       kBadTable},
      {"repeated index with one of the copies attached",
       [](Application& a) { exchange(a).pages.push_back({.index = 0, .size = 0x1000}); },
       kBadTable},
      {"attach order repeats a page",
       [](Application& a) {
         // Page 2 is attached twice and page 1 not at all; the order only has to name pages that
         // exist.
         exchange(a) = HostExchange{.pages = {{1, 8}, {2, 8}}, .attach_order = {2, 2}};
       },
       std::nullopt},
      {"attach order names a missing page",
       [](Application& a) {
         // Pages 0 and 1 exist in the base package, so the entry 3 is the one that fails.
         exchange(a).attach_order = {0, 1, 3};
       },
       kBadTable},
      {"attach order leaves pages out", [](Application& a) { exchange(a).attach_order = {1}; },
       std::nullopt},
      {"everything empty", [](Application& a) { exchange(a) = HostExchange{}; }, std::nullopt},
      {"attach order with an empty table",
       [](Application& a) { exchange(a) = HostExchange{.attach_order = {0}}; }, kBadTable},
      {"pages of size 0",
       [](Application& a) {
         exchange(a) = HostExchange{.pages = {{7, 0}, {8, 0}}, .attach_order = {8}};
       },
       std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateHostPages, StartupProtocol) {
  // The base package has host call fwd; page 2 below is 8 bytes long.
  auto command_at = [](std::uint64_t page_size, std::uint64_t offset) {
    // The returned lambda outlives this call, so it must capture page_size and offset by value;
    // references to them would dangle.
    return [=](Application& a) {
      exchange(a).pages.push_back({.index = 2, .size = page_size});
      exchange(a).command_page = 2;
      exchange(a).command_offset = offset;
    };
  };
  // The command word takes 4 bytes, so offset + 4 must not exceed the page size: 4 + 4 fits 8, 5 +
  // 4 does not. With offset kMax64 - 1 the sum wraps to 2, which would seem to fit, yet the case
  // must fail. With kMax64 - 4 the sum is exactly kMax64 and fits the largest page.
  const ValidationCase cases[] = {
      {"no calls, command page missing",
       [](Application& a) {
         // Removing the calls is what makes this pass; the next case keeps them and fails on the
         // same missing page.
         exchange(a).calls.clear();
         exchange(a).command_page = 9;
         exchange(a).command_offset = kMax64;
       },
       std::nullopt},
      {"command page missing", [](Application& a) { exchange(a).command_page = 9; }, kBadStartup},
      {"word ends at the page's end", command_at(8, 4), std::nullopt},
      {"word one byte beyond the page", command_at(8, 5), kBadStartup},
      {"page shorter than the word", command_at(3, 0), kBadStartup},
      {"page exactly one word", command_at(4, 0), std::nullopt},
      {"offset past the page", command_at(8, 9), kBadStartup},
      {"offset whose sum with 4 wraps", command_at(8, kMax64 - 1), kBadStartup},
      {"offset whose sum with 4 wraps on the largest page", command_at(kMax64, kMax64 - 1),
       kBadStartup},
      {"word at the very end of the largest page", command_at(kMax64, kMax64 - 4), std::nullopt},
      {"startup mark is not examined",
       [](Application& a) { exchange(a).startup_mark = 0xFFFFFFFF; }, std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateHostBatchEnds, Boundaries) {
  struct Row {
    const char* name;
    std::vector<std::uint32_t> ends;
    std::size_t slice_count;
    const char* message;  // null: passes
  };
  // Each end is the index just past a batch's last slice, so {1, 3} splits three slices into 0..1
  // and 1..3. Ends must rise strictly from above 0, stay within the slice count, and finish
  // exactly on it. The coverage message appears when the boundaries themselves are valid but the
  // last one falls short.
  const Row rows[] = {
      {"two batches", {1, 3}, 3, nullptr},
      {"one batch", {3}, 3, nullptr},
      {"no ends for three slices", {}, 3, "host call fwd input batches cover 0 of 3 slices"},
      {"repeated end", {2, 2}, 3, "host call fwd has invalid input batch boundary 2"},
      {"first end 0", {0, 3}, 3, "host call fwd has invalid input batch boundary 0"},
      {"end beyond the slices", {4}, 3, "host call fwd has invalid input batch boundary 4"},
      {"falling end", {2, 1, 3}, 3, "host call fwd has invalid input batch boundary 1"},
      {"ends short of the slices", {1, 2}, 3, "host call fwd input batches cover 2 of 3 slices"},
      {"no slices, no ends", {}, 0, nullptr},
      {"no slices, end 0", {0}, 0, "host call fwd has invalid input batch boundary 0"},
      {"largest end over more slices than 32 bits count",
       {0xFFFFFFFF},
       0x100000000,
       "host call fwd input batches cover 4294967295 of 4294967296 slices"},
  };
  // The slice count is passed separately, so the call needs no slices of its own, and a count of
  // 2^32 can be tested without allocating them.
  const HostCall call{.name = "fwd"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = validate_host_batch_ends(call, "input", row.ends, row.slice_count);
    if (row.message) {
      // The error may be read only when the result holds one, so this assertion must come first;
      // if it fails, the test ends here.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), PackageError::invalid(row.message));
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
  // The word given as second argument appears in the message, which is why the output side gets
  // its own check.
  auto output = validate_host_batch_ends(call, "output", std::vector<std::uint32_t>{0}, 0);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(),
            PackageError::invalid("host call fwd has invalid output batch boundary 0"));
}

TEST(ValidateHostCalls, RulesOfOneCall) {
  const ValidationCase cases[] = {
      {"no invocations, even with bad batch ends",
       [](Application& a) {
         // The batch end 5 is also wrong for this call, so the message shows that invocations are
         // checked first.
         fwd(a).invocations = 0;
         fwd(a).input_batch_ends = {5};
       },
       "host call fwd has no invocations"},
      {"no invocations, unnamed call",
       [](Application& a) {
         // The empty name leaves two spaces in a row in the expected message.
         fwd(a).name.clear();
         fwd(a).invocations = 0;
       },
       "host call  has no invocations"},
      {"many invocations", [](Application& a) { fwd(a).invocations = 0xFFFFFFFF; }, std::nullopt},
      {"input batch ends checked before output batch ends",
       [](Application& a) {
         // The inputs have two slices, so the first 2 is valid and its repeat is the bad boundary.
         // The empty output ends would fail too, but later.
         fwd(a).input_batch_ends = {2, 2};
         fwd(a).output_batch_ends = {};
       },
       "host call fwd has invalid input batch boundary 2"},
      {"output batch ends", [](Application& a) { fwd(a).output_batch_ends = {}; },
       "host call fwd output batches cover 0 of 1 slices"},
      {"batch ends checked before slices",
       [](Application& a) {
         fwd(a).output_batch_ends = {2};
         fwd(a).inputs.front().page = 7;
       },
       "host call fwd has invalid output batch boundary 2"},
      {"no outputs and no output batch ends",
       [](Application& a) {
         // Both lists must be cleared together: zero ends then cover zero slices, whereas a
         // leftover end would be out of range.
         fwd(a).outputs.clear();
         fwd(a).output_batch_ends.clear();
       },
       std::nullopt},
      {"slice on a missing page", [](Application& a) { fwd(a).outputs.front().page = 7; },
       "host call fwd references missing page"},
      {"input slices are checked before output slices",
       [](Application& a) {
         // The oversized output would give the page bounds message, so the missing page message
         // proves that inputs come first.
         fwd(a).outputs.front().size = 0x10000;
         fwd(a).inputs.back().page = 7;
       },
       "host call fwd references missing page"},
      {"an earlier input slice decides",
       [](Application& a) {
         // Slices are checked in list order: the oversized first one is reported before the
         // missing page of the last.
         fwd(a).inputs.front().size = 0x10000;
         fwd(a).inputs.back().page = 7;
       },
       "host call fwd exceeds page bounds"},
      {"name, command and phases are not examined",
       [](Application& a) {
         fwd(a).command = 0xFFFFFFFF;
         fwd(a).phases = 0xFFFFFFFF;
         fwd(a).inputs.front().file_offset = kMax64;
       },
       std::nullopt},
      {"slices of one page overlap",
       [](Application& a) { fwd(a).outputs.front() = fwd(a).inputs.front(); }, std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateHostCalls, SliceBounds) {
  // Page 0 of the base package is 0x1000 bytes long.
  auto output_at = [](std::uint64_t offset, std::uint64_t size) {
    return [=](Application& a) { fwd(a).outputs = {host_slice(0, offset, size)}; };
  };
  // A slice fits when offset + size does not exceed the page size, which holds for empty slices
  // too: 0x1000 + 0 passes and 0x1001 + 0 fails. The two wrapping cases would give 1 and 0xf, both
  // small enough to look valid if the sum were taken in 64 bits without care.
  const ValidationCase cases[] = {
      {"ends at the page's end", output_at(0xff0, 0x10), std::nullopt},
      {"one byte beyond", output_at(0xff0, 0x11), "host call fwd exceeds page bounds"},
      {"whole page", output_at(0, 0x1000), std::nullopt},
      {"empty at the page's end", output_at(0x1000, 0), std::nullopt},
      {"empty past the page's end", output_at(0x1001, 0), "host call fwd exceeds page bounds"},
      {"sum wraps past 64 bits", output_at(kMax64, 2), "host call fwd exceeds page bounds"},
      {"size wraps past 64 bits", output_at(0x10, kMax64), "host call fwd exceeds page bounds"},
      {"empty page holds an empty slice",
       [](Application& a) {
         exchange(a).pages.push_back({.index = 2, .size = 0});
         fwd(a).outputs = {host_slice(2, 0, 0)};
       },
       std::nullopt},
      {"sum wraps on the largest page",
       [](Application& a) {
         exchange(a).pages.push_back({.index = 2, .size = kMax64});
         // 2 + (kMax64 - 1) is 2^64, which wraps to 0. Even a page of the largest size cannot hold
         // this slice.
         fwd(a).outputs = {host_slice(2, 2, kMax64 - 1)};
       },
       "host call fwd exceeds page bounds"},
      {"slice filling the largest page",
       [](Application& a) {
         exchange(a).pages.push_back({.index = 2, .size = kMax64});
         // Starting one byte earlier brings the end to exactly kMax64, the page size.
         fwd(a).outputs = {host_slice(2, 1, kMax64 - 1)};
       },
       std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateHostCalls, EachCallIsFinishedBeforeTheNext) {
  const ValidationCase cases[] = {
      {"bad slice of the first call before the second call's invocations",
       [](Application& a) {
         // The copy is taken before the page is broken, so the second call's only fault is its
         // invocation count.
         HostCall second = fwd(a);
         second.name = "bwd";
         second.invocations = 0;
         fwd(a).outputs.front().page = 7;
         exchange(a).calls.push_back(second);
       },
       "host call fwd references missing page"},
      {"second call reached when the first passes",
       [](Application& a) {
         HostCall second = fwd(a);
         second.name = "bwd";
         // A single end of 1 is a valid boundary but leaves the second input slice uncovered.
         second.input_batch_ends = {1};
         exchange(a).calls.push_back(second);
       },
       "host call bwd input batches cover 1 of 2 slices"},
      {"repeated call names", [](Application& a) { exchange(a).calls.push_back(fwd(a)); },
       std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateHostExchange, GroupOrder) {
  const ValidationCase cases[] = {
      {"page table before startup protocol",
       [](Application& a) {
         // Page 9 is missing for the attach order and for the command page alike, so either fault
         // alone would fail; the message tells which comes first.
         exchange(a).attach_order.push_back(9);
         exchange(a).command_page = 9;
       },
       kBadTable},
      {"startup protocol before host calls",
       [](Application& a) {
         // Zero invocations would be reported by the host call checks, so the startup message
         // shows that those have not been reached.
         exchange(a).command_offset = 0x1000;
         fwd(a).invocations = 0;
       },
       kBadStartup},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace kiv_package::testing
