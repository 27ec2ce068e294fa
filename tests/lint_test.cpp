// Lint: the validation rules keep reporting after the first fault, each finding names its rule,
// record and values, and validate's one error is always lint's first finding.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "kiv_package/dtype.hpp"
#include "kiv_package/lint.hpp"
#include "support/fixtures.hpp"
#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// The valid package, also clean of lint's own warnings: each weight slice has its own bytes of
// the host buffer, and the weight's shape matches its two slices.
Application clean_application() {
  // The second weight slice starts at 0x40 because the first fills host bytes [0, 64). Two slices
  // of 64 bytes make 128 bytes, which is 32 elements of 4 bytes, so the shape agrees too. Tests
  // that expect an exact list of findings depend on this baseline having none of its own.
  Application app = valid_application();
  app.weights.front().shape = {32};
  app.weights.front().slices[1].file_offset = 0x40;
  return app;
}

// The part of a Finding that the tables spell out. Severity and error are left out here because
// expect_consistent checks them against the rule table and against validate.
struct Expected {
  std::string rule;
  std::string record;
  std::string detail;
  // The defaulted comparison covers all three strings, so a change of wording in a detail fails a
  // test just as a wrong rule does.
  friend bool operator==(const Expected&, const Expected&) = default;
  // GoogleTest finds this operator through the argument type and prints a mismatching finding as
  // one readable line rather than as raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << e.rule << " " << e.record << ": " << e.detail;
  }
};

// Keeps the order of the findings, so comparing the result with a list also checks the order in
// which the rules report.
std::vector<Expected> summarize(const std::vector<Finding>& findings) {
  std::vector<Expected> out;
  for (const Finding& f : findings) out.push_back({f.rule, f.record, f.detail});
  return out;
}

// One row of a table test: mutate receives a fresh clean application and introduces the faults,
// and findings is the exact, ordered list that lint must then give. An empty list means the change
// must go unreported.
struct LintCase {
  const char* name;
  std::function<void(Application&)> mutate;
  std::vector<Expected> findings;
};

// Every finding's rule is in the table with its severity, and when there are errors, the first
// one carries exactly what validate returns.
void expect_consistent(const Application& app, const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    // Held in a local so that the iterator from the search and the end it is compared with belong
    // to the same range.
    const auto rules = lint_rules();
    const auto rule = std::ranges::find(rules, f.rule, &LintRule::id);
    // The assertion returns from this helper before an end iterator could be dereferenced on the
    // next line. It leaves only the helper, so the calling loop goes on with its next case.
    ASSERT_NE(rule, rules.end()) << f.rule;
    EXPECT_EQ(rule->severity, f.severity) << f.rule;
  }
  // The search is by severity, so warnings in front of the first error are passed over. Validate
  // is run on the same application for comparison.
  const auto first_error = std::ranges::find(findings, Severity::Error, &Finding::severity);
  const auto validated = app.validate();
  // Warnings alone must not make validation fail: with no finding of severity Error, validate has
  // to succeed.
  if (first_error == findings.end()) {
    EXPECT_TRUE(validated.has_value());
  } else {
    // Checked with an assertion because error() may only be read when there is no value.
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(first_error->error, validated.error());
  }
}

// Runs each case on its own copy of the clean application, so the faults of one case cannot leak
// into the next. The trace puts the case's name on any failure, including those raised inside
// expect_consistent.
void expect_lint_cases(std::span<const LintCase> cases) {
  for (const LintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Application app = clean_application();
    c.mutate(app);
    const std::vector<Finding> findings = lint(app);
    // The whole list is compared, so a missing, extra or reordered finding fails the case.
    EXPECT_EQ(summarize(findings), c.findings);
    expect_consistent(app, findings);
  }
}

TEST(Lint, CleanPackageHasNoFindings) {
  EXPECT_TRUE(lint(clean_application()).empty());
}

TEST(Lint, ValidationRulesReportEveryFault) {
  const LintCase cases[] = {
      {"no tiles", [](Application& a) { a = Application{}; },
       {{"no-tiles", "tiles", "the package has no tile images"}}},
      {"configuration writes unaligned, then repeated",
       [](Application& a) {
         // The last write repeats offset 6 and is unaligned as well, but only the unaligned rule
         // reports it. Offset 8 is aligned, so its second use at index 2 is a duplicate.
         a.device_config_writes = {{.offset = 6}, {.offset = 8}, {.offset = 8}, {.offset = 6}};
       },
       {{"config-write-unaligned", "device_config_writes[0]",
         "device config write 0 has offset 0x6, not a multiple of 4"},
        {"config-write-duplicate", "device_config_writes[2]",
         "device config write 2 writes offset 0x8 again"},
        {"config-write-unaligned", "device_config_writes[3]",
         "device config write 3 has offset 0x6, not a multiple of 4"}}},
      {"repeated tile with a bad segment and an overlap on another tile",
       [](Application& a) {
         // The valid package already has tile images at indices 0 and 1, so this one is image 2 in
         // the message.
         a.tiles.push_back(TileImage{.physical_tile = 0});
         // Segment 2 earns two findings, for its address below the window and for 0x200 bytes of
         // data in 0x100 bytes of memory. Segment 3 ends at 0x100000010, past 32 bits, and gets
         // the overflow finding but none about the window. Segments 0 and 1 meet because 0x4c000 +
         // 0x1800 = 0x4d800 passes 0x4d000; their overlap is told from both sides, after the
         // findings on single segments.
         a.tiles.push_back(TileImage{
             .physical_tile = 3,
             .segments = {segment(0x4c000, 0x1800), segment(0x4d000, 0x1000),
                          segment(0x4b000, 0x100, 0x200), segment(0xFFFFFFF0, 0x20)}});
       },
       {{"tile-duplicate", "tiles[physical_tile=0]",
         "tile image 2 has physical_tile 0, like an earlier one"},
        {"segment-outside-window", "tiles[physical_tile=3].segments[2]",
         "segment 2 of tile 3 [0x4b000, 0x4b100) lies outside tile memory [0x4c000, 0xe8000)"},
        {"segment-data-too-long", "tiles[physical_tile=3].segments[2]",
         "segment 2 of tile 3 has 512 bytes of data, memory_size 256"},
        {"segment-address-overflow", "tiles[physical_tile=3].segments[3]",
         "segment 3 of tile 3 at 0xfffffff0 with memory_size 32 ends beyond 32 bits"},
        {"segment-overlap", "tiles[physical_tile=3].segments[0]",
         "segment 0 of tile 3 [0x4c000, 0x4d800) overlaps segment 1 [0x4d000, 0x4e000)"},
        {"segment-overlap", "tiles[physical_tile=3].segments[1]",
         "segment 1 of tile 3 [0x4d000, 0x4e000) overlaps segment 0 [0x4c000, 0x4d800)"}}},
      {"profile plans",
       [](Application& a) {
         // Tile 9 has no image, so its plan is refused for the tile alone.
         a.profile_tiles.push_back({.physical_tile = 9});
         // Tile 0 already has a plan in the valid package. The duplicate plan's steps are still
         // checked: the step at position 1 carries local_index 2.
         a.profile_tiles.push_back({.physical_tile = 0, .steps = {step(0), step(2)}});
       },
       {{"profile-plan-unknown-tile", "profile_tiles[physical_tile=9]",
         "profile plan for tile 9, which has no tile image"},
        {"profile-plan-duplicate", "profile_tiles[physical_tile=0]",
         "second profile plan for tile 0"},
        {"profile-step-out-of-position", "profile_tiles[physical_tile=0].steps[1]",
         "step 1 of the profile plan for tile 0 has local_index 2"}}},
      {"debug map: symbols before regions, every cause of a region",
       [](Application& a) {
         // This region breaks three rules at once, and each is reported: it has no name,
         // 0xFFFFFFFF + 1 reaches 2^32, and tile 7 has no image. An end of exactly 2^32 already
         // counts as beyond 32 bits.
         a.debug_regions.push_back({.physical_tile = 7, .address = 0xFFFFFFFF, .size = 1});
         a.debug_regions.push_back({.physical_tile = 0, .size = 0, .name = "r"});
         // Added last, yet its finding comes first, because symbols are checked before regions.
         a.debug_symbols.push_back({.name = ""});
       },
       {{"debug-symbol-unnamed", "debug_symbols[1]", "debug symbol 1 has an empty name"},
        {"debug-region-unnamed", "debug_regions[2]", "debug region 2 has an empty name"},
        {"debug-region-overflow", "debug_regions[2]",
         "debug region 2 at 0xffffffff with size 1 ends beyond 32 bits"},
        {"debug-region-unknown-tile", "debug_regions[2]",
         "debug region 2 is on tile 7, which has no tile image"},
        {"debug-region-empty", "debug_regions[3]", "debug region 3 has size 0"}}},
      {"bindings: names across lists, every slice",
       [](Application& a) {
         // The input x already uses this name. Names are compared across inputs, outputs and
         // weights in that order, so the later binding, the weight, carries the duplicate finding.
         a.weights.push_back(binding("x"));
         a.outputs.push_back(binding(""));
         // Each slice fails in its own way: the first size is 2^32, which does not fit 32 bits;
         // the second fits but its end does not; the third is on a tile without an image and also
         // starts one byte below the window. All three have host ranges that begin at 0, which is
         // why they are also reported as overlapping, the shortest range first.
         a.inputs.front().slices = {region_slice(0, 0x4c000, 0x100000000),
                                    region_slice(0, 0x4c000, 0xFFFFFFFF),
                                    region_slice(4, 0x4bfff, 0x100)};
         // The extent is 1073741824 + 1073741823 = 2147483647 elements, or 8589934588 bytes at 4
         // bytes each. The slices hold 4294967296 + 4294967295 + 256 = 8589934847 bytes, so the
         // size warning shows sums beyond 32 bits on both sides.
         a.inputs.front().shape = {0x100000000 / 4 + 0xFFFFFFFF / 4};
       },
       {{"binding-slice-too-large", "inputs[name=\"x\"].slices[0]",
         "slice 0 of binding x has size 4294967296, more than 32 bits"},
        {"binding-slice-overflow", "inputs[name=\"x\"].slices[1]",
         "slice 1 of binding x at 0x4c000 with size 4294967295 ends beyond 32 bits"},
        {"binding-slice-unknown-tile", "inputs[name=\"x\"].slices[2]",
         "slice 2 of binding x is on tile 4, which has no tile image"},
        {"binding-slice-outside-window", "inputs[name=\"x\"].slices[2]",
         "slice 2 of binding x [0x4bfff, 0x4c0ff) lies outside tile memory [0x4c000, 0xe8000)"},
        {"binding-name-empty", "outputs[name=\"\"]", "a binding of outputs has an empty name"},
        {"binding-name-duplicate", "weights[name=\"x\"]",
         "binding x of weights has the name of an earlier binding"},
        // Lint's own checks of the same bindings come after every validation rule.
        {"binding-size-mismatch", "inputs[name=\"x\"]",
         "binding x has slices of 8589934847 bytes in all, its shape of 2147483647 elements of "
         "4 bytes needs 8589934588"},
        {"binding-size-mismatch", "outputs[name=\"\"]",
         "binding  has slices of 0 bytes in all, its shape of 4 elements of 4 bytes needs 16"},
        {"binding-size-mismatch", "weights[name=\"x\"]",
         "binding x has slices of 0 bytes in all, its shape of 4 elements of 4 bytes needs 16"},
        {"binding-host-overlap", "inputs[name=\"x\"].slices[2]",
         "slice 2 of binding x [0, 256) in the host buffer overlaps 2 other slices (1, 0)"},
        {"binding-host-overlap", "inputs[name=\"x\"].slices[1]",
         "slice 1 of binding x [0, 4294967295) in the host buffer overlaps 2 other slices (2, 0)"},
        {"binding-host-overlap", "inputs[name=\"x\"].slices[0]",
         "slice 0 of binding x [0, 4294967296) in the host buffer overlaps 2 other slices (2, 1)"}}},
      {"host page table, startup and calls",
       [](Application& a) {
         HostExchange& h = a.host_exchange;
         // The table already has an index 1, of 8192 bytes. The output slice below is still
         // measured against 8192 rather than this page's 8, so a lookup by index uses the earlier
         // page.
         h.pages.push_back({.index = 1, .size = 8});
         h.attach_order = {0, 5};
         // 0xffd is 4093, and the four bytes of the command word would end at 4097, one past page
         // 0's 4096.
         h.command_offset = 0xffd;
         HostCall& fwd = h.calls.front();
         fwd.invocations = 0;
         // The second end equals the first, so its batch would be empty. The first end already
         // covers both input slices, so there is no coverage finding for the inputs.
         fwd.input_batch_ends = {2, 2};
         // Without any batch end, none of the one output slice is covered, which is reported on
         // the list as a whole rather than on an entry.
         fwd.output_batch_ends = {};
         fwd.inputs.front().page = 7;
         // 0x1ff8 is 8184, and 16 bytes from there end at 8200, past the 8192 bytes of page 1.
         fwd.outputs.front().page_offset = 0x1ff8;
       },
       {{"host-page-duplicate", "host_exchange.pages[2]",
         "host page 2 has index 1, like an earlier page"},
        {"host-attach-missing-page", "host_exchange.attach_order[1]",
         "attach_order entry 1 names page 5, which the page table lacks"},
        {"host-command-word-outside-page", "host_exchange.command_offset",
         "the command word at offset 4093 needs 4 bytes, page 0 has 4096"},
        {"host-call-no-invocations", "host_exchange.calls[name=\"fwd\"]",
         "host call fwd has invocations 0"},
        {"host-call-batch-boundary", "host_exchange.calls[name=\"fwd\"].input_batch_ends[1]",
         "input batch end 1 of host call fwd is 2, after 2 of 2 slices"},
        {"host-call-batch-cover", "host_exchange.calls[name=\"fwd\"].output_batch_ends",
         "output batches of host call fwd cover 0 of 1 slices"},
        {"host-slice-missing-page", "host_exchange.calls[name=\"fwd\"].inputs[0]",
         "input slice 0 of host call fwd is on page 7, which the page table lacks"},
        {"host-slice-outside-page", "host_exchange.calls[name=\"fwd\"].outputs[0]",
         "output slice 0 of host call fwd at offset 8184 with size 16 passes the end of page 1 "
         "(size 8192)"}}},
      {"missing command page",
       [](Application& a) { a.host_exchange.command_page = 4; },
       {{"host-command-page-missing", "host_exchange.command_page",
         "command_page 4 is not in the page table"}}},
  };
  // In the last case the command page is absent, so there is no page to measure the command word
  // against, and the missing page is the only finding.
  expect_lint_cases(cases);
}

// One fault in every group at once: lint sees them all, in the groups' order, and validate
// still reports the first.
TEST(Lint, EveryGroupRunsWhateverEarlierGroupsFound) {
  Application app = clean_application();
  // Offset 0 is aligned but already written by the valid package, so this write is a duplicate.
  app.device_config_writes.push_back({.offset = 0});
  app.tiles.push_back(TileImage{.physical_tile = 1});
  // The only step sits at position 0 but has local_index 1.
  app.profile_tiles.front().steps = {step(1)};
  app.debug_regions.front().size = 0;
  // The input is already named x; renaming the output makes the two collide across lists.
  app.outputs.front().name = "x";
  app.host_exchange.attach_order.push_back(5);
  app.host_exchange.command_offset = 0xffd;
  app.host_exchange.calls.front().inputs.front().page = 5;
  const std::vector<Finding> findings = lint(app);
  std::vector<std::string> rules;
  for (const Finding& f : findings) rules.push_back(f.rule);
  // The extra parentheses keep the commas of the braced list from being taken as separators
  // between macro arguments.
  EXPECT_EQ(rules, (std::vector<std::string>{
                       "config-write-duplicate", "tile-duplicate", "profile-step-out-of-position",
                       "debug-region-empty", "binding-name-duplicate", "host-attach-missing-page",
                       "host-command-word-outside-page", "host-slice-missing-page"}));
  expect_consistent(app, findings);
  // Validate's message is the same for an unaligned and for a repeated write, so only the
  // finding's rule tells which one occurred.
  EXPECT_EQ(findings.front().error.debug(),
            R"(Invalid("unaligned or duplicate device configuration write"))");
}

TEST(Lint, LintOnlyChecksAreWarningsValidateNeverSees) {
  // In the size cases, (2^32 - 1)^2 = 18446744065119617025 still fits 64 bits, so that element
  // count is exact and only its product with 4 becomes a floor. A third such extent makes the
  // count a floor as well. A zero extent gives exactly 0 elements even after the count has hit the
  // limit, so the limit must not stick.
  const LintCase cases[] = {
      {"unknown dtype, and sizes that do not add up",
       [](Application& a) {
         // With no known element size there is nothing to compare the slices with, so this binding
         // gets the dtype warning and no size mismatch.
         a.inputs.front().dtype = "f8e4m3";
         // Halving the element size leaves the 16 bytes of slices twice as large as the 4 × 2 = 8
         // bytes that the shape needs.
         a.outputs.front().dtype = "bf16";
       },
       {{"binding-unknown-dtype", "inputs[name=\"x\"]",
         "binding x has dtype \"f8e4m3\", whose element size is unknown"},
        {"binding-size-mismatch", "outputs[name=\"y\"]",
         "binding y has slices of 16 bytes in all, its shape of 4 elements of 2 bytes needs 8"}}},
      // Sizes past 2^64 - 1 stop there and are told as floors, never as exact sizes.
      {"a shape whose bytes pass 64 bits",
       [](Application& a) { a.inputs.front().shape = {0xFFFFFFFF, 0xFFFFFFFF}; },
       {{"binding-size-mismatch", "inputs[name=\"x\"]",
         "binding x has slices of 16 bytes in all, its shape of 18446744065119617025 elements of 4 "
         "bytes needs at least 18446744073709551615"}}},
      {"a shape whose elements pass 64 bits",
       [](Application& a) { a.inputs.front().shape = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}; },
       {{"binding-size-mismatch", "inputs[name=\"x\"]",
         "binding x has slices of 16 bytes in all, its shape of at least 18446744073709551615 "
         "elements of 4 bytes needs at least 18446744073709551615"}}},
      {"a zero extent after huge ones: no elements",
       [](Application& a) { a.inputs.front().shape = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}; },
       {{"binding-size-mismatch", "inputs[name=\"x\"]",
         "binding x has slices of 16 bytes in all, its shape of 0 elements of 4 bytes needs 0"}}},
      {"a file offset past 64 bits",
       [](Application& a) { a.inputs.front().slices.front().file_offset = UINT64_MAX - 8; },
       {{"binding-offset-overflow", "inputs[name=\"x\"].slices[0]",
         "slice 0 of binding x at file_offset 18446744073709551607 with size 16 ends beyond 64 "
         "bits"}}},
      {"two slices of one binding on the same host bytes",
       [](Application& a) { a.weights.front().slices[1].file_offset = 0x20; },
       {{"binding-host-overlap", "weights[name=\"w\"].slices[0]",
         "slice 0 of binding w [0, 64) in the host buffer overlaps slice 1 [32, 96)"},
        {"binding-host-overlap", "weights[name=\"w\"].slices[1]",
         "slice 1 of binding w [32, 96) in the host buffer overlaps slice 0 [0, 64)"}}},
      {"slices of two bindings on the same tile bytes",
       [](Application& a) { a.outputs.front().slices.front() = region_slice(0, 0x70030, 0x10); },
       {{"binding-tile-overlap", "weights[name=\"w\"]",
         "binding w [0x70000, 0x70040) overlaps binding y [0x70030, 0x70040) on tile 0"},
        {"binding-tile-overlap", "outputs[name=\"y\"]",
         "binding y [0x70030, 0x70040) overlaps binding w [0x70000, 0x70040) on tile 0"}}},
      {"a slice on a segment's initialised bytes",
       [](Application& a) { a.inputs.front().slices.front().tile_address = 0x4c008; },
       {{"slice-over-segment-data", "inputs[name=\"x\"].slices[0]",
         "slice 0 of binding x on tile 0 [0x4c008, 0x4c018) lies on the data of segment 0 "
         "[0x4c000, 0x4c010)"}}},
      {"a slice on a segment's reserved but uninitialised bytes is fine",
       [](Application& a) { a.inputs.front().slices.front().tile_address = 0x4c010; }, {}},
  };
  // Ranges are half-open. A 16-byte slice at 0x4c008 reaches into the data [0x4c000, 0x4c010) of
  // segment 0, whereas one at 0x4c010 only touches its end and is not reported. Likewise, the file
  // offset 2^64 - 9 plus 16 bytes passes 2^64, and the finding is about that overflow.
  expect_lint_cases(cases);
}

// Each item that overlaps others is one finding counting every one it overlaps, before and
// after it in address order, nested and chained ones too, and naming the first few.
TEST(Lint, EachOverlappingItemOnceWithAllItOverlaps) {
  const LintCase cases[] = {
      {"segments nested in one and chained across",
       [](Application& a) {
         // By address the segments run 0, 1, 3, 2, and both the findings and the lists of partners
         // follow that order. Segment 1 ends at 0x4e000 where segment 2 begins, so these two do
         // not overlap, and each counts only 0 and 3.
         a.tiles.push_back(TileImage{.physical_tile = 3,
                                     .segments = {segment(0x4c000, 0x4000), segment(0x4d000, 0x1000),
                                                  segment(0x4e000, 0x1000), segment(0x4d800, 0x1000)}});
       },
       {{"segment-overlap", "tiles[physical_tile=3].segments[0]",
         "segment 0 of tile 3 [0x4c000, 0x50000) overlaps 3 other segments (1, 3, 2)"},
        {"segment-overlap", "tiles[physical_tile=3].segments[1]",
         "segment 1 of tile 3 [0x4d000, 0x4e000) overlaps 2 other segments (0, 3)"},
        {"segment-overlap", "tiles[physical_tile=3].segments[3]",
         "segment 3 of tile 3 [0x4d800, 0x4e800) overlaps 3 other segments (0, 1, 2)"},
        {"segment-overlap", "tiles[physical_tile=3].segments[2]",
         "segment 2 of tile 3 [0x4e000, 0x4f000) overlaps 2 other segments (0, 3)"}}},
      {"slices of one binding nested and chained in the host buffer",
       [](Application& a) {
         // On the tile the four slices follow one another without a gap, 0x80000 + 128 = 0x80080
         // and so on, and their sizes add up to the shape's 256 bytes. Only the host ranges [0,
         // 128), [16, 32), [64, 96) and [20, 100) collide, so no other rule adds findings.
         a.inputs.push_back(Binding{.name = "h",
                                    .dtype = "u8",
                                    .shape = {256},
                                    .slices = {{1, 0x80000, 0, 128},
                                               {1, 0x80080, 16, 16},
                                               {1, 0x80090, 64, 32},
                                               {1, 0x800b0, 20, 80}}});
       },
       {{"binding-host-overlap", "inputs[name=\"h\"].slices[0]",
         "slice 0 of binding h [0, 128) in the host buffer overlaps 3 other slices (1, 3, 2)"},
        {"binding-host-overlap", "inputs[name=\"h\"].slices[1]",
         "slice 1 of binding h [16, 32) in the host buffer overlaps 2 other slices (0, 3)"},
        {"binding-host-overlap", "inputs[name=\"h\"].slices[3]",
         "slice 3 of binding h [20, 100) in the host buffer overlaps 3 other slices (0, 1, 2)"},
        {"binding-host-overlap", "inputs[name=\"h\"].slices[2]",
         "slice 2 of binding h [64, 96) in the host buffer overlaps 2 other slices (0, 3)"}}},
      // d's second slice lies on its first: a binding's own slices do not count on a tile.
      {"many bindings on the same tile bytes",
       [](Application& a) {
         // Each of these covers the first slice of w exactly. Together with w and d there are five
         // bindings in one place, so each overlaps four others; three are named and the ellipsis
         // stands for the rest.
         for (const char* name : {"a", "b", "c"}) {
           a.weights.push_back(Binding{
               .name = name, .dtype = "f32", .shape = {16}, .slices = {region_slice(0, 0x70000, 0x40)}});
         }
         // Its slices take separate host ranges, [0, 0x40) and [0x40, 0x80), so they cause no host
         // overlap, and 32 elements of 4 bytes match their 128 bytes. The other bindings count d
         // once although it has two slices there.
         a.weights.push_back(Binding{.name = "d",
                                     .dtype = "f32",
                                     .shape = {32},
                                     .slices = {{0, 0x70000, 0, 0x40}, {0, 0x70000, 0x40, 0x40}}});
       },
       {{"binding-tile-overlap", "weights[name=\"w\"]",
         "binding w [0x70000, 0x70040) overlaps 4 other bindings on tile 0 (a, b, c, …)"},
        {"binding-tile-overlap", "weights[name=\"a\"]",
         "binding a [0x70000, 0x70040) overlaps 4 other bindings on tile 0 (w, b, c, …)"},
        {"binding-tile-overlap", "weights[name=\"b\"]",
         "binding b [0x70000, 0x70040) overlaps 4 other bindings on tile 0 (w, a, c, …)"},
        {"binding-tile-overlap", "weights[name=\"c\"]",
         "binding c [0x70000, 0x70040) overlaps 4 other bindings on tile 0 (w, a, b, …)"},
        {"binding-tile-overlap", "weights[name=\"d\"]",
         "binding d [0x70000, 0x70040) overlaps 4 other bindings on tile 0 (w, a, b, …)"}}},
      // p's slices on tile 0 are two stretches apart (its empty slice occupies nothing); q lies
      // on both and still counts once for each of them.
      {"a binding in two places on a tile",
       [](Application& a) {
         // The slices are listed out of address order on purpose of the result: the finding for
         // 0x80000 still comes first and the one for 0x80100 last. The shape of 0x80 bytes equals
         // the two slices of 0x40, the empty one adding nothing.
         a.weights.push_back(Binding{.name = "p",
                                     .dtype = "u8",
                                     .shape = {0x80},
                                     .slices = {{0, 0x80100, 0x40, 0x40},
                                                {0, 0x80000, 0, 0x40},
                                                {0, 0x80080, 0x80, 0}}});
         // The range [0x80020, 0x80120) covers the end of p's first stretch and the start of its
         // second. Its finding still counts p once, giving two partners, p and r.
         a.weights.push_back(Binding{
             .name = "q", .dtype = "u8", .shape = {0x100}, .slices = {{0, 0x80020, 0, 0x100}}});
         // This range lies in p's first stretch only, so the second stretch has q as its single
         // partner and gets the wording that shows the partner's range.
         a.weights.push_back(Binding{
             .name = "r", .dtype = "u8", .shape = {0x10}, .slices = {{0, 0x80030, 0, 0x10}}});
       },
       {{"binding-tile-overlap", "weights[name=\"p\"]",
         "binding p [0x80000, 0x80040) overlaps 2 other bindings on tile 0 (q, r)"},
        {"binding-tile-overlap", "weights[name=\"q\"]",
         "binding q [0x80020, 0x80120) overlaps 2 other bindings on tile 0 (p, r)"},
        {"binding-tile-overlap", "weights[name=\"r\"]",
         "binding r [0x80030, 0x80040) overlaps 2 other bindings on tile 0 (p, q)"},
        {"binding-tile-overlap", "weights[name=\"p\"]",
         "binding p [0x80100, 0x80140) overlaps binding q [0x80020, 0x80120) on tile 0"}}},
      {"a slice on the data of several segments",
       [](Application& a) {
         // Segment 0 is cut down to its 0x10 bytes of data so that it ends at 0x4c010, where the
         // next segment begins; otherwise the segments themselves would overlap.
         a.tiles.front().segments.front().memory_size = 0x10;
         a.tiles.front().segments.push_back(segment(0x4c010, 0x10, 0x10));
         a.tiles.front().segments.push_back(segment(0x4c020, 0x10, 0x10));
         // The slice [0x4c008, 0x4c018) covers the tail of segment 0 and the head of segment 2. It
         // ends before 0x4c020, where segment 3 starts, so two segments are counted.
         a.inputs.front().slices.front().tile_address = 0x4c008;
       },
       {{"slice-over-segment-data", "inputs[name=\"x\"].slices[0]",
         "slice 0 of binding x on tile 0 [0x4c008, 0x4c018) lies on the data of 2 segments (0, 2)"}}},
  };
  expect_lint_cases(cases);
}

// Findings grow with the items, never with the pairs: 300 bindings and v's 300 slices on the
// very same tile bytes are 45,451 overlapping pairs of bindings and 302 findings, the first of
// the group too.
TEST(Lint, OverlapFindingsGrowWithItems) {
  // With w from the clean package, the 300 small bindings and v make 302 bindings on one address,
  // and 302 × 301 / 2 = 45,451 pairs.
  Application app = clean_application();
  for (int i = 0; i < 300; ++i) {
    app.weights.push_back(Binding{.name = "b" + std::to_string(i),
                                  .dtype = "u8",
                                  .shape = {4},
                                  .slices = {region_slice(0, 0x70000, 4)}});
  }
  // The reference stays valid only while nothing more is added to weights, so v is filled after
  // the loop that appends the others.
  Binding& v = app.weights.emplace_back(
      Binding{.name = "v", .dtype = "u8", .shape = {300 * 4}, .slices = {}});
  // The 300 slices share one tile range; as they belong to one binding, they must add no findings
  // among themselves.
  v.slices.assign(300, region_slice(0, 0x70000, 4));
  // Host offsets 0, 4, 8 and so on give each slice its own four bytes, which keeps the host
  // overlap rule silent. They add up to the 1200 bytes of v's shape.
  for (std::size_t i = 0; i < v.slices.size(); ++i) v.slices[i].file_offset = 4 * i;
  const std::vector<Finding> findings = lint(app);
  // An assertion, because the lines below index into the list and would read past its end if it
  // were shorter.
  ASSERT_EQ(findings.size(), 302u);
  EXPECT_EQ(findings.front().detail,
            "binding b0 [0x70000, 0x70004) overlaps 301 other bindings on tile 0 (b1, b2, b3, …)");
  EXPECT_EQ(findings[300].detail,
            "binding v [0x70000, 0x70004) overlaps 301 other bindings on tile 0 (b0, b1, b2, …)");
  // The weight w comes first in the package but last here: the ranges all start at 0x70000, and
  // the longer one, ending at 0x70040, sorts after those ending at 0x70004.
  EXPECT_EQ(findings.back().detail,
            "binding w [0x70000, 0x70040) overlaps 301 other bindings on tile 0 (b0, b1, b2, …)");
}

// Findings reach the sink one at a time as they are found, and a sink that has seen enough
// stops the rules.
TEST(Lint, FindingsStreamToTheSinkWhichMayStopThem) {
  Application app = clean_application();
  // Tile 9 has no image, so each of the ten regions gives exactly one finding; name and size are
  // set so that no other region rule applies.
  app.debug_regions.assign(10, DebugRegion{.physical_tile = 9, .address = 0, .size = 4, .name = "r"});
  // Asks for more after the first finding and declines after the second, so a third record in the
  // list would mean that lint ignored the answer.
  struct FirstTwo final : FindingSink {
    std::vector<std::string> records;
    bool take(Finding finding) override {
      records.push_back(finding.record);
      // The record is stored before the size is tested: the first call returns true with size 1,
      // the second returns false with size 2.
      return records.size() < 2;
    }
  } sink;
  lint(app, sink);
  EXPECT_EQ(sink.records, (std::vector<std::string>{"debug_regions[0]", "debug_regions[1]"}));
  // The overload without a sink collects to the end, which shows that the two records above were
  // the sink's doing and not a limit of the rule.
  EXPECT_EQ(lint(app).size(), 10u);

  // A sink that declines a rule's findings still hears of each one, once, as a count.
  app.weights.front().slices.assign(5, region_slice(0, 0x70000, 0x40));
  // Tells the two routes apart: findings of rules it wants arrive through take, and those of the
  // rule it declines arrive through count, with only the rule and the severity.
  struct Declining final : FindingSink {
    std::size_t taken = 0;
    std::size_t counted = 0;
    // The comma operator bumps the counter and then returns true, so this sink never stops the
    // run. The same form is used in count.
    bool take(Finding) override { return ++taken, true; }
    bool wants(std::string_view rule) override { return rule != "binding-host-overlap"; }
    bool count(std::string_view rule, Severity severity) override {
      EXPECT_EQ(rule, "binding-host-overlap");
      EXPECT_EQ(severity, Severity::Warning);
      return ++counted, true;
    }
  } declining;
  // The five weight slices share the same host bytes, so each overlaps the other four and the
  // declined rule has five findings to count.
  lint(app, declining);
  const std::vector<Finding> all = lint(app);
  EXPECT_EQ(declining.counted, 5u);
  // Declining a rule must change only how its findings are delivered: both routes together give
  // the same total as a full run.
  EXPECT_EQ(declining.taken + declining.counted, all.size());
}

// Lint knows every dtype of the library's one table, and the documentation lists each with
// its size.
TEST(Lint, EveryDtypeOfTheLibrarysTable) {
  std::ifstream file(KIV_SOURCE_DIR "/docs/lint.md");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string docs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string; stopping here gives one clear failure
  // instead of one for each dtype.
  ASSERT_FALSE(docs.empty());
  for (const NamedElementType& named : kElementTypes) {
    SCOPED_TRACE(named.name);
    Application app = clean_application();
    Binding& x = app.inputs.front();  // one slice of 16 bytes
    x.dtype = named.name;
    // The shape is picked to fill the slice's 16 bytes whatever the element size: 4 elements of 4
    // bytes, or 8 of 2. This relies on each size in the table dividing 16.
    x.shape = {static_cast<std::uint32_t>(16 / named.type.size)};
    EXPECT_EQ(summarize(lint(app)), std::vector<Expected>{});
    // One element too many needs more than 16 bytes, so exactly the size mismatch must appear.
    // That shows lint uses the dtype's size and does not merely accept its name.
    x.shape = {static_cast<std::uint32_t>(16 / named.type.size) + 1};
    EXPECT_EQ(lint(app).size(), 1u);
    // The search text spans the name cell and the size cell, so a documented dtype with a wrong
    // size fails as well.
    EXPECT_NE(docs.find("| `" + std::string(named.name) + "` | " +
                        std::to_string(named.type.size) + " |"),
              std::string::npos);
  }
}

// A slice inside a segment is counted once: 8 KiB reserved and filled by a slice is 8 KiB.
TEST(Lint, MemoryUsageCountsEachByteOnce) {
  Application app = clean_application();
  // The expected total is 8192 + 2 × 256 + 16 + 64 = 8784 bytes. Counting the segment and the
  // slice inside it separately would give 16976.
  app.tiles.front().segments.push_back(segment(0x80000, 0x2000));
  app.weights.push_back(Binding{
      .name = "big", .dtype = "u8", .shape = {0x2000}, .slices = {region_slice(0, 0x80000, 0x2000)}});
  // Tile 0 also has two segments of 0x100 and slices of 0x10 and 0x40 bytes elsewhere.
  EXPECT_EQ(summarize(lint(app, {.max_usage_percent = 1})),
            (std::vector<Expected>{{"tile-memory-usage", "tiles[physical_tile=0]",
                                    "tile 0 uses 8784 of 638976 bytes of tile memory (1.4%), "
                                    "above 1%"}}));
}

TEST(Lint, MemoryUsageOnlyWhenAsked) {
  Application app = clean_application();
  // The segment reserves 393216 bytes; with the 592 bytes that tile 0 already uses this is 393808
  // of 638976, or 61.6%. The limits of 70 and 50 below lie on either side of it.
  app.tiles.front().segments.push_back(segment(0x80000, 0x60000));
  // Without the option the rule stays off, however full the tile is.
  EXPECT_TRUE(lint(app).empty());
  EXPECT_TRUE(lint(app, {.max_usage_percent = 70}).empty());
  const std::vector<Finding> findings = lint(app, {.max_usage_percent = 50});
  EXPECT_EQ(summarize(findings),
            (std::vector<Expected>{{"tile-memory-usage", "tiles[physical_tile=0]",
                                    "tile 0 uses 393808 of 638976 bytes of tile memory (61.6%), "
                                    "above 50%"}}));
}

// Builds the bytes of a package from the minimal one. The builder is a handle into message, so
// edit changes the message in place and must run before it is framed; message has to outlive root.
Bytes package_bytes(const std::function<void(wire::Application::Builder)>& edit) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  edit(root);
  return frame(message);
}

// Lints a package from its encoded form, so decoding and header checks take part as well as the
// rules.
std::vector<Finding> lint_bytes(const Bytes& bytes) {
  auto findings = lint(std::make_unique<MemoryInput>(bytes));
  EXPECT_TRUE(findings.has_value());
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // above and an empty list returned instead of dereferencing a missing result.
  return findings ? *findings : std::vector<Finding>{};
}

TEST(Lint, HeaderMismatchesAreFindingsAndDecodingGoesOn) {
  // Three header fields are wrong at once; the target differs only in case, which still counts as
  // a mismatch. The symbol is left with its default empty name, so its finding at the end shows
  // that decoding and validation went on after the header.
  const Bytes bytes = package_bytes([](wire::Application::Builder root) {
    root.setSchemaVersion(4);
    root.setTarget("KIV30");
    root.setTileMemorySize(0x9b000);
    root.initDebugSymbols(1);
  });
  // Reading normally gives up on the same bytes with one error for the whole header, and the first
  // finding must carry that very error.
  EXPECT_EQ(read_error(bytes), R"(Invalid("incompatible package header"))");
  const std::vector<Finding> findings = lint_bytes(bytes);
  EXPECT_EQ(summarize(findings),
            (std::vector<Expected>{
                {"header-mismatch", "schema_version", "header schema_version is 4, expected 5"},
                {"header-mismatch", "target", "header target is \"KIV30\", expected \"kiv30\""},
                {"header-mismatch", "tile_memory_size",
                 "header tile_memory_size is 0x9b000, expected 0x9c000"},
                {"debug-symbol-unnamed", "debug_symbols[0]", "debug symbol 0 has an empty name"},
            }));
  EXPECT_EQ(findings.front().error.debug(), R"(Invalid("incompatible package header"))");
}

TEST(Lint, BytesAfterTheMessageAreAWarning) {
  Bytes bytes = package_bytes([](wire::Application::Builder) {});
  EXPECT_TRUE(lint_bytes(bytes).empty());
  // The new bytes are zeros after a complete message. Reading still succeeds, so lint reports them
  // only as a warning.
  bytes.resize(bytes.size() + 24);
  EXPECT_TRUE(read_bytes(bytes).has_value());
  EXPECT_EQ(summarize(lint_bytes(bytes)),
            (std::vector<Expected>{
                {"trailing-bytes", "package", "24 bytes follow the package's message"}}));
}

TEST(Lint, DecodingFailureIsOneFinding) {
  const Bytes truncated = [] {
    Bytes b = package_bytes([](wire::Application::Builder root) { root.initTiles(3); });
    // Cuts off the last 8 bytes, one Cap'n Proto word, so the message is shorter than its own
    // framing says.
    b.resize(b.size() - 8);
    return b;
  }();
  const std::vector<Finding> findings = lint_bytes(truncated);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings.front().rule, "unreadable");
  EXPECT_EQ(findings.front().error.kind(), PackageError::Kind::Capnp);
  // The finding must carry the same error that a normal read of these bytes returns.
  EXPECT_EQ(findings.front().error, read_bytes(truncated).error());
  // With no stream there is no package to report on, so the call itself fails instead of returning
  // an "unreadable" finding.
  EXPECT_FALSE(lint(std::unique_ptr<InputStream>{}).has_value());
}

// Tiles 0, 5 and 9 with every address unset: tile 0 holds [0x50000, 0x51000), [0x60000,
// 0x60100) and an empty segment at 0x80000, tile 5 holds [0x70000, 0x70100), tile 9 nothing.
void addressed_tiles(wire::Application::Builder root) {
  auto tiles = root.initTiles(3);
  tiles[0].setPhysicalTile(0);
  auto zero = tiles[0].initSegments(3);
  set_segment(zero[0], 0x50000, 0x1000);
  set_segment(zero[1], 0x60000, 0x100);
  set_segment(zero[2], 0x80000, 0);
  tiles[1].setPhysicalTile(5);
  set_segment(tiles[1].initSegments(1)[0], 0x70000, 0x100);
  tiles[2].setPhysicalTile(9);
}

// Sets the three addresses in one go; a 0 stands for an address that is not set, and lint passes
// over it.
void set_addresses(wire::TileImage::Builder tile, std::uint32_t entry, std::uint32_t command,
                   std::uint32_t diagnostic) {
  tile.setEntryPoint(entry);
  tile.setCommandAddress(command);
  tile.setDiagnosticAddress(diagnostic);
}

// Cap'n Proto lists have a fixed length, so the list is created with the number of symbols and
// then filled in order. An index in an expected record is therefore the position in the braces.
void set_symbols(wire::Application::Builder root,
                 std::initializer_list<std::pair<const char*, std::uint32_t>> symbols) {
  auto list = root.initDebugSymbols(static_cast<unsigned>(symbols.size()));
  unsigned i = 0;
  for (const auto& [name, address] : symbols) set_symbol(list[i++], name, address);
}

// The counterpart of LintCase for packages edited in their encoded form; edit runs on a message
// that addressed_tiles has already filled.
struct WireLintCase {
  const char* name;
  std::function<void(wire::Application::Builder)> edit;
  std::vector<Expected> findings;
};

// Validation reads none of a tile's addresses nor a symbol's: these are warnings only, on
// packages that otherwise validate. Symbols carry no tile (each names its address on every
// tile), so two of them share an address or a name wherever they are in the list.
TEST(Lint, TileAddressesAndRepeatedDebugSymbols) {
  const WireLintCase cases[] = {
      {"each address just outside the window, or far", [](wire::Application::Builder root) {
         // The first two are the nearest misses, one byte below the window and the first byte past
         // it. An address outside the window is reported for that alone and not also for lying in
         // no segment.
         set_addresses(root.getTiles()[0], 0x4bfff, 0xe8000, 0xffffffff);
       },
       {{"tile-address-outside-memory", "tiles[physical_tile=0].entry_point",
         "entry_point 0x4bfff of tile 0 lies outside tile memory [0x4c000, 0xe8000)"},
        {"tile-address-outside-memory", "tiles[physical_tile=0].command_address",
         "command_address 0xe8000 of tile 0 lies outside tile memory [0x4c000, 0xe8000)"},
        {"tile-address-outside-memory", "tiles[physical_tile=0].diagnostic_address",
         "diagnostic_address 0xffffffff of tile 0 lies outside tile memory [0x4c000, 0xe8000)"}}},
      // One past a segment's end, in another tile's segment, in an empty segment, on a tile
      // without segments.
      {"inside the window, in none of the tile's segments", [](wire::Application::Builder root) {
         set_addresses(root.getTiles()[0], 0x80000, 0x51000, 0x70000);
         // 0xe7fff is the last byte of tile memory, so the window rule accepts it, but tile 9 has
         // no segment to hold it.
         set_addresses(root.getTiles()[2], 0xe7fff, 0, 0);
       },
       {{"tile-address-outside-segments", "tiles[physical_tile=0].entry_point",
         "entry_point 0x80000 of tile 0 lies in none of its segments"},
        {"tile-address-outside-segments", "tiles[physical_tile=0].command_address",
         "command_address 0x51000 of tile 0 lies in none of its segments"},
        {"tile-address-outside-segments", "tiles[physical_tile=0].diagnostic_address",
         "diagnostic_address 0x70000 of tile 0 lies in none of its segments"},
        {"tile-address-outside-segments", "tiles[physical_tile=9].entry_point",
         "entry_point 0xe7fff of tile 9 lies in none of its segments"}}},
      {"a segment's first and last bytes, in any of the tile's segments",
       [](wire::Application::Builder root) {
         // The first and last bytes count as inside: 0x50fff ends [0x50000, 0x51000) and 0x600ff
         // ends [0x60000, 0x60100), so a match in a later segment is enough.
         set_addresses(root.getTiles()[0], 0x50000, 0x50fff, 0x600ff);
         set_addresses(root.getTiles()[1], 0x700ff, 0x70000, 0x70010);
       },
       {}},
      {"0 is not set, on a tile with segments or none", [](wire::Application::Builder root) {
         set_addresses(root.getTiles()[0], 0, 0x50000, 0);
         set_addresses(root.getTiles()[2], 0, 0, 0);
       },
       {}},
      {"debug regions outside tile memory, on every tile or one, repeated",
       [](wire::Application::Builder root) {
         // Regions may lie outside tile memory, and the last two are identical; neither is
         // reported, and kAnyTile needs no tile image.
         auto regions = root.initDebugRegions(3);
         set_region(regions[0], kAnyTile, 0x0, 0x1000, "mmio");
         set_region(regions[1], 5, 0xf0000, 0x10, "dma");
         set_region(regions[2], 5, 0xf0000, 0x10, "dma");
       },
       {}},
      {"symbols at one address", [](wire::Application::Builder root) {
         // The fourth symbol is compared with symbol 0, the first at its address, and not with
         // symbol 1, the nearest before it.
         set_symbols(root, {{"a", 0x50000}, {"b", 0x50000}, {"c", 0x50010}, {"d", 0x50000}});
       },
       {{"debug-symbol-duplicate-address", "debug_symbols[1]",
         "debug symbol 1 \"b\" has address 0x50000, like debug symbol 0 \"a\""},
        {"debug-symbol-duplicate-address", "debug_symbols[3]",
         "debug symbol 3 \"d\" has address 0x50000, like debug symbol 0 \"a\""}}},
      {"symbols with one name", [](wire::Application::Builder root) {
         // The third "main" is at 0x4b000, below tile memory, and gets only the finding about its
         // name: symbol addresses are not held against the window.
         set_symbols(root, {{"x", 0x50020}, {"main", 0x50000}, {"main", 0x50010},
                            {"main", 0x4b000}});
       },
       {{"debug-symbol-duplicate-name", "debug_symbols[2]",
         "debug symbol 2 at 0x50010 has name \"main\", like debug symbol 1 at 0x50000"},
        {"debug-symbol-duplicate-name", "debug_symbols[3]",
         "debug symbol 3 at 0x4b000 has name \"main\", like debug symbol 1 at 0x50000"}}},
      {"a symbol repeated whole is both", [](wire::Application::Builder root) {
         set_symbols(root, {{"s", 0x50000}, {"s", 0x50000}});
       },
       {{"debug-symbol-duplicate-address", "debug_symbols[1]",
         "debug symbol 1 \"s\" has address 0x50000, like debug symbol 0 \"s\""},
        {"debug-symbol-duplicate-name", "debug_symbols[1]",
         "debug symbol 1 at 0x50000 has name \"s\", like debug symbol 0 at 0x50000"}}},
      {"empty names are errors, not a shared name", [](wire::Application::Builder root) {
         set_symbols(root, {{"", 0x50000}, {"", 0x50010}});
       },
       {{"debug-symbol-unnamed", "debug_symbols[0]", "debug symbol 0 has an empty name"},
        {"debug-symbol-unnamed", "debug_symbols[1]", "debug symbol 1 has an empty name"}}},
  };
  for (const WireLintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = package_bytes([&](wire::Application::Builder root) {
      // This must come before the case's edit, which refers to the tiles by their index in this
      // list.
      addressed_tiles(root);
      c.edit(root);
    });
    const std::vector<Finding> findings = lint_bytes(bytes);
    EXPECT_EQ(summarize(findings), c.findings);
    // The package is read again without validation because expect_consistent calls validate
    // itself, and the case with empty names would not get through a validating read.
    auto package = read_unvalidated(std::make_unique<MemoryInput>(bytes));
    ASSERT_TRUE(package.has_value());
    expect_consistent(package->application, findings);
  }
}

// Each symbol repeating an earlier address or name is one finding naming the first with it:
// findings grow with the symbols, and 200,000 of them take no pass over every pair.
TEST(Lint, RepeatedSymbolsAreOneFindingEachNamingTheFirst) {
  constexpr std::size_t kSymbols = 200'000;
  constexpr std::size_t kAddresses = 1'000;
  constexpr std::size_t kNames = 5'000;
  Application app = clean_application();
  // The valid package's symbols are removed so that the loop counter is also the index in the
  // expected records.
  app.debug_symbols.clear();
  for (std::size_t i = 0; i < kSymbols; ++i) {
    // Names repeat every 5,000 symbols and addresses every 1,000. Symbol 199,999 thus gets the
    // name f4999 and the address 0x50000 + 4 × 999 = 0x50f9c.
    app.debug_symbols.push_back({.name = "f" + std::to_string(i % kNames),
                                 .address = static_cast<std::uint32_t>(0x50000 + 4 * (i % kAddresses))});
  }
  // Keeps a count and the latest text for each rule instead of storing several hundred thousand
  // findings.
  struct Tally final : FindingSink {
    std::map<std::string, std::size_t> counts;
    std::map<std::string, std::string> last;
    bool take(Finding finding) override {
      ++counts[finding.rule];
      last[finding.rule] = finding.record + ": " + finding.detail;
      return true;
    }
  } tally;
  lint(app, tally);
  // The first use of each address and name is not a repeat, which leaves 199,000 and 195,000
  // findings. Comparing whole maps also fails if any other rule reports.
  EXPECT_EQ(tally.counts, (std::map<std::string, std::size_t>{
                              {"debug-symbol-duplicate-address", kSymbols - kAddresses},
                              {"debug-symbol-duplicate-name", kSymbols - kNames}}));
  // The last symbol, 199,999, is at the address of symbol 999 and has the name of symbol 4,999.
  EXPECT_EQ(tally.last["debug-symbol-duplicate-address"],
            "debug_symbols[199999]: debug symbol 199999 \"f4999\" has address 0x50f9c, like "
            "debug symbol 999 \"f999\"");
  EXPECT_EQ(tally.last["debug-symbol-duplicate-name"],
            "debug_symbols[199999]: debug symbol 199999 at 0x50f9c has name \"f4999\", like "
            "debug symbol 4999 at 0x50f9c");
}

// docs/lint.md gives every rule of the table a row of its own, with an example finding.
TEST(Lint, EveryRuleHasARowInTheDocumentation) {
  std::ifstream file(KIV_SOURCE_DIR "/docs/lint.md");
  const std::string docs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(docs.empty());
  for (const LintRule& rule : lint_rules()) {
    // The leading line break ties the match to the first cell of a row, so a rule that is only
    // mentioned elsewhere in the text does not pass.
    EXPECT_NE(docs.find("\n| `" + std::string(rule.id) + "` | "), std::string::npos) << rule.id;
  }
}

TEST(Lint, RuleTableHasUniqueIdsInKebabCase) {
  std::set<std::string_view> ids;
  for (const LintRule& rule : lint_rules()) {
    // Insertion reports false when the id is already in the set, which is how a duplicate shows
    // up.
    EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
    // Only lowercase letters and hyphens pass, so digits, capitals and underscores in an id fail.
    EXPECT_TRUE(std::ranges::all_of(rule.id, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
        << rule.id;
    EXPECT_FALSE(rule.summary.empty()) << rule.id;
  }
}

}  // namespace
}  // namespace kiv_package::testing
