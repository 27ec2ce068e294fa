// Every rule lint knows, in the order its findings are reported: the header, the validation
// rule groups in their fixed order, then the checks only lint runs.

#include <array>

#include "kiv_package/lint.hpp"

namespace kiv_package {

namespace {

// One-letter names keep the severity column of the table narrow enough to scan. Rows marked with
// this one run unbroken from unreadable to host-slice-outside-page. A new error rule goes inside
// that run, at the place where its finding is reported, not at the end of the table.
constexpr Severity E = Severity::Error;
// Rows marked with this one fill the rest of the table, from binding-unknown-dtype on. The
// severity is also fixed where a finding is raised: check_tile_addresses, for one, reports through
// sink.warning_of, so changing a row between W and E means changing its check as well.
constexpr Severity W = Severity::Warning;

// Element type and length are both deduced from the rows, so a new rule needs no count updated,
// but each row has to spell out LintRule for the deduction to work. The ids are written again as
// literals where findings are raised, for example in check_tile_addresses, so rename both
// together. Rows may exclude each other: an address outside tile memory gets
// tile-address-outside-memory and is not also tested against the segments, while an address of 0
// gets neither. Each of the three address fields is judged separately, so one tile can give up to
// three such findings.
constexpr std::array kRules = {
    LintRule{"unreadable", E, "the package cannot be decoded"},
    LintRule{"header-mismatch", E, "a header field differs from the one supported layout"},
    LintRule{"no-tiles", E, "the package has no tile images"},
    LintRule{"config-write-unaligned", E, "a device configuration offset is not a multiple of 4"},
    LintRule{"config-write-duplicate", E, "a device configuration offset is written twice"},
    LintRule{"tile-duplicate", E, "two tile images have one physical tile number"},
    LintRule{"segment-address-overflow", E, "a segment's end passes 2^32"},
    LintRule{"segment-outside-window", E, "a segment lies outside tile memory"},
    LintRule{"segment-data-too-long", E, "a segment holds more data than its memory size"},
    LintRule{"segment-overlap", E, "two segments of one tile overlap"},
    LintRule{"profile-plan-unknown-tile", E, "a profile plan is for a tile without an image"},
    LintRule{"profile-plan-duplicate", E, "a tile has two profile plans"},
    LintRule{"profile-step-out-of-position", E, "a profile step's local_index is not its position"},
    LintRule{"debug-symbol-unnamed", E, "a debug symbol has an empty name"},
    LintRule{"debug-region-unnamed", E, "a debug region has an empty name"},
    LintRule{"debug-region-empty", E, "a debug region has size 0"},
    LintRule{"debug-region-overflow", E, "a debug region's end passes 2^32"},
    LintRule{"debug-region-unknown-tile", E, "a debug region is on a tile without an image"},
    LintRule{"binding-name-empty", E, "a binding has an empty name"},
    LintRule{"binding-name-duplicate", E, "two bindings have one name"},
    LintRule{"binding-slice-too-large", E, "a binding slice's size does not fit in 32 bits"},
    LintRule{"binding-slice-overflow", E, "a binding slice's end passes 2^32"},
    LintRule{"binding-slice-unknown-tile", E, "a binding slice is on a tile without an image"},
    LintRule{"binding-slice-outside-window", E, "a binding slice lies outside tile memory"},
    LintRule{"host-page-duplicate", E, "two host pages have one index"},
    LintRule{"host-attach-missing-page", E, "the attach order names a page the table lacks"},
    LintRule{"host-command-page-missing", E, "the command page is not in the page table"},
    LintRule{"host-command-word-outside-page", E, "the command word passes its page's end"},
    LintRule{"host-call-no-invocations", E, "a host call is never invoked"},
    LintRule{"host-call-batch-boundary", E, "a batch end does not rise or passes the slice count"},
    LintRule{"host-call-batch-cover", E, "a direction's batches do not cover all its slices"},
    LintRule{"host-slice-missing-page", E, "a host slice is on a page the table lacks"},
    LintRule{"host-slice-outside-page", E, "a host slice passes its page's end"},
    LintRule{"binding-unknown-dtype", W, "a binding's dtype is not one lint knows the size of"},
    LintRule{"binding-size-mismatch", W,
             "a binding's slices do not add up to its shape times its element size"},
    LintRule{"binding-offset-overflow", W, "a binding slice's file_offset + size passes 2^64"},
    LintRule{"binding-host-overlap", W, "two slices of one binding overlap in the host buffer"},
    LintRule{"binding-tile-overlap", W, "slices of two bindings overlap in one tile's memory"},
    LintRule{"slice-over-segment-data", W, "a binding slice lies on a segment's initialised bytes"},
    LintRule{"tile-address-outside-memory", W,
             "a tile's entry_point, command_address or diagnostic_address lies outside tile "
             "memory"},
    LintRule{"tile-address-outside-segments", W,
             "a tile's entry_point, command_address or diagnostic_address lies in none of its "
             "segments"},
    LintRule{"debug-symbol-duplicate-address", W, "two debug symbols have one address"},
    LintRule{"debug-symbol-duplicate-name", W, "two debug symbols have one name"},
    LintRule{"tile-memory-usage", W, "a tile's memory use is above the --max-usage budget"},
    LintRule{"trailing-bytes", W, "bytes follow the package's message"},
};

}  // namespace

// The array converts to a span that points at it, so nothing is copied and callers see the rows in
// table order, read-only. kRules has static storage duration, which keeps the span valid for the
// whole run; a table built inside this function would leave it dangling.
std::span<const LintRule> lint_rules() { return kRules; }

}  // namespace kiv_package
