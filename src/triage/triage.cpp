// Triage: one pass over the tiles in package order, each tile's memory asked for once; the
// diagnostic words, the profile and the output slices read from it; then the groups.

#include "kiv_package/triage.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/message_text.hpp"
#include "kiv_package/symbolizer.hpp"

namespace kiv_package {

// The value can come straight from a tile's memory, so it may match no case: 7 then gives "state
// 7".
std::string tile_state_name(TileState state) {
  switch (state) {
    case TileState::NotStarted: return "not started";
    case TileState::Running: return "running";
    case TileState::Finished: return "finished";
    case TileState::Faulted: return "faulted";
  }
  return "state " + std::to_string(static_cast<std::uint32_t>(state));
}

namespace {

// Put together byte by byte, so `at` needs no alignment and the host's byte order does not matter:
// bytes 02 01 00 00 give 0x102, which is 258.
std::uint32_t le32(const std::byte* at) {
  return std::to_integer<std::uint32_t>(at[0]) | std::to_integer<std::uint32_t>(at[1]) << 8 |
         std::to_integer<std::uint32_t>(at[2]) << 16 | std::to_integer<std::uint32_t>(at[3]) << 24;
}

// Where `size` bytes at tile address `address` start within `memory`, when it holds all of them.
std::optional<std::size_t> offset_in(const TileBytes& memory, std::uint64_t address, std::uint64_t size) {
  if (address < memory.base) return std::nullopt;
  const std::uint64_t offset = address - memory.base;
  // Compared by subtraction because offset + size could wrap round. With 16 bytes held and an
  // offset of 12, 4 bytes remain, so a size of 4 fits and a size of 8 does not.
  if (offset > memory.bytes.size() || size > memory.bytes.size() - offset) return std::nullopt;
  return static_cast<std::size_t>(offset);
}

// A report of other plans would pair a tile with another's steps; the same shape is the least a
// report of these plans has.
std::expected<void, PackageError> check_profile(const Application& app, const ProfileReport& profile) {
  // Profiles and plans are paired by index from here on, so their counts must match before the
  // loop below may use one index for both.
  if (profile.tiles.size() != app.profile_tiles.size()) {
    return std::unexpected(detail::argument("the profile holds {} tile profiles, the package has {} profile plans",
                                            {std::uint64_t{profile.tiles.size()},
                                             std::uint64_t{app.profile_tiles.size()}}));
  }
  for (std::size_t i = 0; i < profile.tiles.size(); ++i) {
    const TileProfilePlan& plan = app.profile_tiles[i];
    const TileProfile& tile = profile.tiles[i];
    // A tile may have run fewer steps than planned, so only more samples than steps is refused,
    // while the planned count must match exactly.
    bool fits = tile.physical_tile == plan.physical_tile && tile.planned_steps == plan.steps.size() &&
                tile.steps.size() <= plan.steps.size();
    // read_profile uses a sample's local_index to index plan.steps without a check of its own, and
    // relies on this one.
    for (const StepSample& sample : tile.steps) fits = fits && sample.local_index < plan.steps.size();
    if (!fits) {
      return std::unexpected(detail::argument(
          "profile {} is of tile {} with {} planned steps, the package's plan {} of tile {} with {}",
          {std::uint64_t{i}, tile.physical_tile, tile.planned_steps, std::uint64_t{i}, plan.physical_tile,
           std::uint64_t{plan.steps.size()}}));
    }
  }
  return {};
}

// One output slice, as a pointer into app.outputs and an index into that binding's slices. It owns
// nothing, so the application must outlive it.
struct SliceRef {
  const Binding* binding;
  std::uint32_t index;
};

// What the tile's memory held before the run, by tile address: the fill byte when the caller
// gave one, else the loaded image (zero past its end).
struct Before {
  std::optional<std::uint8_t> fill;
  std::span<const std::byte> image;  // from kTileMemoryBase

  // Counts the bytes that differ from what was there before, so a byte written with the value it
  // already held counts as unchanged. `after` must point at `size` readable bytes, the first of
  // them being the one at `address`.
  std::uint64_t changed(const std::byte* after, std::uint64_t address, std::uint64_t size) const {
    std::uint64_t count = 0;
    if (fill) {
      const auto expected = static_cast<std::byte>(*fill);
      for (std::uint64_t i = 0; i < size; ++i) count += after[i] != expected;
      return count;
    }
    // `i` carries over from the image loop to the zero loop. With a 100-byte image and 8 bytes
    // read from kTileMemoryBase + 96, `within` is 4: four bytes are compared with the image and
    // the last four with zero. A range that starts outside the image is compared with zero
    // throughout.
    std::uint64_t i = 0;
    if (address >= kTileMemoryBase && address - kTileMemoryBase < image.size()) {
      const std::byte* loaded = image.data() + (address - kTileMemoryBase);
      const std::uint64_t within = std::min<std::uint64_t>(size, image.size() - (address - kTileMemoryBase));
      for (; i < within; ++i) count += after[i] != loaded[i];
    }
    for (; i < size; ++i) count += after[i] != std::byte{0};
    return count;
  }
};

OutputCheck check_output(const SliceRef& ref, const std::optional<TileBytes>& memory, const Before& before) {
  const RegionSlice& slice = ref.binding->slices[ref.index];
  OutputCheck check{.name = ref.binding->name, .slice = ref.index, .size = slice.size};
  const auto offset = memory ? offset_in(*memory, slice.tile_address, slice.size) : std::nullopt;
  // Unread covers both a tile without memory and memory that holds only part of the slice; a slice
  // is never judged on some of its bytes.
  if (!offset) {
    check.status = OutputStatus::Unread;
    return check;
  }
  check.bytes_changed = before.changed(memory->bytes.data() + *offset, slice.tile_address, slice.size);
  // For a 64-byte slice, 64 changed bytes give Written, 0 give Untouched and 10 give Partly. The
  // full count is tested first, so a slice of size 0 comes out as Written.
  check.status = check.bytes_changed == slice.size ? OutputStatus::Written
                 : check.bytes_changed == 0       ? OutputStatus::Untouched
                                                  : OutputStatus::Partly;
  return check;
}

// Sets state and pc only when both words can be read. Each early return leaves them empty, and
// later steps take an empty state to mean that the tile has said nothing.
void read_diagnostics(TriageTile& out, const TileImage& tile, const std::optional<TileBytes>& memory,
                      const Symbolizer& symbols) {
  out.diagnostic_address = tile.diagnostic_address;
  if (!memory) {
    out.dump = DumpStatus::Missing;
    return;
  }
  out.dump_base = memory->base;
  out.dump = DumpStatus::Present;
  const std::uint32_t address = tile.diagnostic_address;
  // Address 0 means there are no diagnostic words to read: the dump stays Present, with no state.
  if (address == 0) return;
  // Bytes a dump holds past the tile memory window are not the tile's: words there are never
  // read, whatever the dump, and that is what is said when the dump also starts above them.
  if (address < kTileMemoryBase || std::uint64_t{address} + kDiagnosticBytes > kTileMemoryEnd) {
    out.dump = DumpStatus::OutsideMemory;
    return;
  }
  // offset_in fails alike for a dump that starts too high and for one that ends too soon. Testing
  // the start first means that a failure below can only be Short.
  if (address < memory->base) {
    out.dump = DumpStatus::BelowBase;
    return;
  }
  const auto offset = offset_in(*memory, address, kDiagnosticBytes);
  if (!offset) {
    out.dump = DumpStatus::Short;
    return;
  }
  const std::byte* words = memory->bytes.data() + *offset;
  // The cast takes any 32-bit word, so the state may name none of the enumerators; names_a_state
  // tells these apart later.
  out.state = static_cast<TileState>(le32(words));
  out.pc = le32(words + 4);
  const Location where = symbols.locate(tile.physical_tile, *out.pc);
  if (where.symbol) out.symbol = NamedSymbolHit{where.symbol->symbol->name, where.symbol->offset};
  out.regions.reserve(where.regions.size());
  for (const RegionHit& hit : where.regions) out.regions.push_back(hit.region->name);
}

// Relies on check_profile having accepted the whole report. `finished` is looked at first, so a
// finished tile with no samples is not taken for one that never started.
void read_profile(TriageTile& out, const TileProfilePlan& plan, const TileProfile& tile, std::uint64_t last_cycle) {
  if (tile.finished) {
    out.profile = RunOutcome::Finished;
  } else if (tile.steps.empty()) {
    out.profile = RunOutcome::NeverStarted;
  } else {
    out.profile = RunOutcome::Stopped;
    // The last sample stands for the step the tile stopped in. With last_cycle 1000 and a start at
    // 940, cycles_before_end is 60; a start at or after last_cycle gives 0, where the unsigned
    // subtraction could wrap.
    const StepSample& sample = tile.steps.back();
    const ProfileStep& step = plan.steps[sample.local_index];
    out.step = TriageStep{.local_index = sample.local_index,
                          .operation = step.operation,
                          .kind = step.kind,
                          .kernel = step.kernel,
                          .start_cycle = sample.start_cycle,
                          .cycles_before_end = last_cycle > sample.start_cycle ? last_cycle - sample.start_cycle : 0};
  }
}

// What gainsays the tile's word, from its profile and outputs as read.
std::vector<Disagreement> disagreements(const TriageTile& tile) {
  // Needs state, profile and outputs already filled in, so it has to run last for a tile.
  std::vector<Disagreement> found;
  if (!tile.state) return found;
  const TileState state = *tile.state;
  const bool plan_finished = tile.profile == RunOutcome::Finished;
  // Without a profile, all three flags are false and the profile cannot contradict the tile.
  const bool plan_unfinished = tile.profile && !plan_finished;
  const bool plan_began = tile.profile && tile.profile != RunOutcome::NeverStarted;
  // Running is compatible with every outcome, and a word that names no state matches none of these
  // cases, so neither is ever reported.
  if ((state == TileState::Finished && plan_unfinished) || (state == TileState::NotStarted && plan_began) ||
      (state == TileState::Faulted && plan_finished)) {
    found.push_back(Disagreement::Profile);
  }
  const bool wrote = std::ranges::any_of(tile.outputs, [](const OutputCheck& check) {
    return check.status == OutputStatus::Written || check.status == OutputStatus::Partly;
  });
  // Only NotStarted is contradicted by changed outputs. Unread slices are no evidence either way,
  // since `wrote` counts just Written and Partly.
  if (state == TileState::NotStarted && wrote) found.push_back(Disagreement::Outputs);
  return found;
}

// Takes Faulted as the highest state. A state added after it would have to move this bound, and
// also the "0 to 3" in the warning text.
bool names_a_state(TileState state) {
  return static_cast<std::uint32_t>(state) <= static_cast<std::uint32_t>(TileState::Faulted);
}

// Disagreeing tiles group by what says what: their profile's outcome and what gainsays them.
// The last member sets apart the one group of words that name no state.
using GroupKey = std::tuple<bool, std::optional<TileState>, std::optional<std::string>, std::optional<std::string>,
                            std::optional<std::uint32_t>, std::optional<RunOutcome>, std::vector<Disagreement>, bool>;

// With `unknown_together`, every tile whose word names no state falls in one group.
std::vector<TriageGroup> group_tiles(const std::vector<TriageTile>& tiles, bool unknown_together) {
  std::vector<TriageGroup> groups;
  // one_pc and one_state run parallel to `groups`, one entry per group, and `index` maps a key to
  // that shared position.
  std::vector<bool> one_pc;
  std::vector<bool> one_state;
  std::map<GroupKey, std::size_t> index;
  for (const TriageTile& tile : tiles) {
    const bool disagree = !tile.disagrees.empty();
    const bool unknown = unknown_together && tile.state && !names_a_state(*tile.state);
    GroupKey key{disagree, tile.state, std::nullopt, std::nullopt, std::nullopt, std::nullopt, tile.disagrees, unknown};
    if (unknown) {
      // With the state cleared, words such as 17 and 99 get the same key. The `unknown` flag in
      // the key keeps them apart from tiles that have no state at all.
      std::get<1>(key).reset();
    } else if (tile.state != TileState::Finished || disagree) {
      // Finished tiles without a disagreement skip this, so they form one group wherever their pc
      // points. Others split by symbol and by the step they stopped in.
      if (tile.symbol) std::get<2>(key) = tile.symbol->name;
      if (tile.step) {
        std::get<3>(key) = tile.step->operation;
        std::get<4>(key) = tile.step->local_index;
      }
    }
    if (disagree) std::get<5>(key) = tile.profile;
    // groups.size() is the index the new group will have if the key is new, so the push_back below
    // must follow before anything else is added.
    const auto [found, added] = index.try_emplace(std::move(key), groups.size());
    if (added) {
      const GroupKey& k = found->first;
      // An unknown group starts with its first tile's state, because the key's was cleared and the
      // comparison below needs a value to test the others against.
      groups.push_back({.disagree = disagree, .state = unknown ? tile.state : std::get<1>(k), .symbol = std::get<2>(k),
                        .pc = tile.pc, .operation = std::get<3>(k), .local_index = std::get<4>(k), .tiles = {},
                        .unknown_states = unknown});
      one_pc.push_back(true);
      one_state.push_back(true);
    }
    TriageGroup& group = groups[found->second];
    // The pc is not part of the key, so tiles at 0x100 and 0x104 in the same symbol and step share
    // a group, which then shows no pc.
    if (group.pc != tile.pc) one_pc[found->second] = false;
    if (group.state != tile.state) one_state[found->second] = false;
    group.tiles.push_back(tile.physical_tile);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!one_pc[g]) groups[g].pc.reset();
    if (!one_state[g]) groups[g].state.reset();
  }
  // The largest group comes first. The stable sort keeps groups of equal size in the order in
  // which their first tiles appear in the package.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TriageGroup& a, const TriageGroup& b) { return a.tiles.size() > b.tiles.size(); });
  return groups;
}

// Garbage read as diagnostic words (dumps of another package, of another run, or read from the
// wrong base) mostly names no state; a real run's words always do.
std::optional<std::string> unknown_states_warning(const std::vector<TriageTile>& tiles) {
  std::uint64_t diagnosed = 0;
  std::uint64_t unknown = 0;
  std::optional<std::uint32_t> base;
  bool one_base = true;
  for (const TriageTile& tile : tiles) {
    // Tiles whose words could not be read count on neither side, so missing dumps do not dilute
    // the share.
    if (!tile.state) continue;
    ++diagnosed;
    if (names_a_state(*tile.state)) continue;
    // The first unknown tile sets the base, and each later one is compared with it.
    if (unknown++ == 0) {
      base = tile.dump_base;
    } else if (base != tile.dump_base) {
      one_base = false;
    }
  }
  // Only a strict majority warns: 2 of 4 does not, 3 of 4 does. With no tile diagnosed, 0 <= 0
  // returns here too.
  if (unknown * 2 <= diagnosed) return std::nullopt;
  std::string text = detail::format_text(diagnosed == 1 ? "{:,} of {:,} tile holds" : "{:,} of {:,} tiles hold",
                                         {unknown, diagnosed});
  text += " a state outside 0 to 3: are these dumps of a run of this package";
  // A caller's memory may start each tile elsewhere: the base is named only when all share it.
  if (one_base && base) text += detail::format_text(", starting at 0x{:x}", {*base});
  return text + "?";
}

}  // namespace

std::expected<Triage, PackageError> triage(const Application& app, const TileMemory& memory,
                                           const ProfileReport* profile, const TriageOptions& options) {
  if (profile) {
    // Must come before any use of the report, since the code below indexes profile->tiles with
    // positions taken from app.profile_tiles.
    if (auto checked = check_profile(app, *profile); !checked) return std::unexpected(std::move(checked.error()));
  }

  std::unordered_map<std::uint32_t, std::size_t> position;
  position.reserve(app.tiles.size());
  // Should a physical tile appear twice, try_emplace keeps the first position, and output slices
  // go to that one.
  for (std::size_t t = 0; t < app.tiles.size(); ++t) position.try_emplace(app.tiles[t].physical_tile, t);
  std::unordered_map<std::uint32_t, std::size_t> plan_of;
  if (profile) {
    for (std::size_t p = 0; p < app.profile_tiles.size(); ++p) plan_of.try_emplace(app.profile_tiles[p].physical_tile, p);
  }

  // Output slices under their tile's position, in binding then slice order (a counting sort).
  std::vector<std::size_t> first(app.tiles.size() + 1, 0);
  for (const Binding& binding : app.outputs) {
    for (const RegionSlice& slice : binding.slices) {
      // Counts are stored one place up, so that the running sum turns them into starts. Slices on
      // tiles the package does not have are skipped, and the filling pass below must skip the same
      // ones.
      if (const auto found = position.find(slice.tile); found != position.end()) ++first[found->second + 1];
    }
  }
  // Tiles with 2, 0 and 1 slices give first = 0, 2, 2, 3: tile t owns the slices from first[t] up
  // to first[t + 1], and the final entry is the total.
  for (std::size_t t = 0; t < app.tiles.size(); ++t) first[t + 1] += first[t];
  std::vector<SliceRef> slices(first.back());
  {
    // `next` is a copy that moves forward as slots are filled; `first` has to stay as it is,
    // because examine reads the ranges from it.
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (const Binding& binding : app.outputs) {
      for (std::size_t i = 0; i < binding.slices.size(); ++i) {
        if (const auto found = position.find(binding.slices[i].tile); found != position.end()) {
          slices[next[found->second]++] = {&binding, static_cast<std::uint32_t>(i)};
        }
      }
    }
  }

  const Symbolizer symbols(app);
  Triage result;
  result.tiles.reserve(app.tiles.size());
  const auto examine = [&](std::size_t t, std::span<const std::byte> image) {
    const TileImage& tile = app.tiles[t];
    TriageTile& out = result.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    const std::optional<TileBytes> bytes = memory ? memory(tile.physical_tile) : std::nullopt;
    read_diagnostics(out, tile, bytes, symbols);
    // plan_of is empty without a profile, so `profile` is dereferenced only when there is one. A
    // tile without a plan keeps an empty outcome.
    if (const auto plan = plan_of.find(tile.physical_tile); plan != plan_of.end()) {
      read_profile(out, app.profile_tiles[plan->second], profile->tiles[plan->second], profile->last_cycle);
    }
    const Before before{options.fill, image};
    out.outputs.reserve(first[t + 1] - first[t]);
    for (std::size_t s = first[t]; s < first[t + 1]; ++s) out.outputs.push_back(check_output(slices[s], bytes, before));
    out.disagrees = disagreements(out);
  };

  // The loaded images are made only when outputs are compared with them, one at a time.
  if (options.fill || slices.empty()) {
    // An empty image is enough here: either the fill byte is used instead, or there are no slices
    // to compare.
    for (std::size_t t = 0; t < app.tiles.size(); ++t) examine(t, {});
  } else {
    std::size_t t = 0;
    auto loaded = load_images(app, {}, kTileMemoryBase,
                              [&](const TileImage&, std::span<const std::byte> image) -> std::expected<void, PackageError> {
                                // `t` counts callbacks, so this depends on load_images calling
                                // once per tile in the order of app.tiles. examine keeps nothing
                                // of the image after it returns.
                                examine(t++, image);
                                return {};
                              });
    if (!loaded) return std::unexpected(std::move(loaded.error()));
  }

  // A tile without a readable state has an empty optional, which never equals Finished, so one
  // missing dump is enough to make this false.
  result.all_finished = std::ranges::all_of(result.tiles, [](const TriageTile& tile) {
    return tile.state == TileState::Finished && tile.disagrees.empty();
  });
  if (profile) {
    // Goes over the report itself, so a profiled tile that is not among app.tiles counts as well.
    result.all_finished = result.all_finished &&
                          std::ranges::all_of(profile->tiles, [](const TileProfile& tile) { return tile.finished; });
  }
  const std::optional<std::string> doubt = unknown_states_warning(result.tiles);
  if (doubt) result.warnings.push_back(*doubt);
  // Unknown states are merged only when the warning was given; otherwise each odd word keeps a
  // group of its own.
  result.groups = group_tiles(result.tiles, doubt.has_value());
  for (const std::uint32_t tile : options.memory_tiles) {
    if (!position.contains(tile)) result.foreign_tiles.push_back(tile);
  }
  // unique drops only neighbouring duplicates, so the sort must come first: 7, 3, 7 becomes 3, 7.
  std::ranges::sort(result.foreign_tiles);
  result.foreign_tiles.erase(std::ranges::unique(result.foreign_tiles).begin(), result.foreign_tiles.end());
  return result;
}

}  // namespace kiv_package
