/*
 * Turns a computed triage, with its findings per tile and per group, into text lines and into
 * JSON. The text path prints warnings, then groups, then outputs, then each tile if asked; the
 * JSON path serialises the same Triage without using any of those lines. The helpers only read
 * their arguments and return new strings, so no state passes between the sections. Group text
 * rests on a join: a group holds tile numbers, which are looked up in the triage's tile list, and
 * the first member found then speaks for what the group shares.
 */
#include "kivpkg/render/triage_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <rapidjson/writer.h>

#include <kiv_package/error.hpp>
#include <kiv_package/fields.hpp>

#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/render/result_json.hpp"

namespace kivpkg {

namespace {

using kiv_package::DumpStatus;
using kiv_package::OutputStatus;
using kiv_package::RunOutcome;
using kiv_package::TriageGroup;
using kiv_package::TriageTile;

// Groups and outputs name this many tiles; --tiles shows them all.
constexpr std::size_t kTilesNamed = 16;

// The plural is made by adding "s" alone, so `one` must be a noun that takes it: 1 gives "1 tile",
// 0 gives "0 tiles".
std::string plural(std::uint64_t count, std::string_view one) {
  return fmt::format("{} {}{}", grouped(count), one, count == 1 ? "" : "s");
}

// "tile 7" or "tiles 1, 2, 3 and 40 more".
std::string tile_list(const std::vector<std::uint32_t>& tiles) {
  std::string text = tiles.size() == 1 ? "tile " : "tiles ";
  // The bound stops after 16 names, and the rest are counted below: 20 tiles give 16 numbers and "
  // and 4 more".
  for (std::size_t i = 0; i < tiles.size() && i < kTilesNamed; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(tiles[i]);
  }
  if (tiles.size() > kTilesNamed) text += fmt::format(" and {} more", grouped(tiles.size() - kTilesNamed));
  return text;
}

// A name as dump shows it, quotes and control characters escaped, so no name can forge a line.
std::string quoted_name(std::string_view name) { return kiv_package::quote_debug(name); }
// Escapes as quoted_name does but without the surrounding quotes, for names that stand inside a
// place. Cutting one character from each end relies on the quotes being there; an empty name,
// quoted as two characters, comes out empty.
std::string shown(std::string_view name) {
  const std::string text = quoted_name(name);
  return text.substr(1, text.size() - 2);
}

// "conv2d_7x7+0x40 [code,kernels]", "0x4c040" without a symbol.
std::string place(const TriageTile& tile) {
  std::string text = tile.symbol ? fmt::format("{}+{:#x}", shown(tile.symbol->name), tile.symbol->offset)
                                 : fmt::format("{:#x}", tile.pc.value_or(0));
  // The first region opens the bracket and later ones add a comma; the bracket is closed below
  // only if there was a region, so a tile without regions gets no empty pair.
  for (std::size_t i = 0; i < tile.regions.size(); ++i) text += (i == 0 ? " [" : ",") + shown(tile.regions[i]);
  if (!tile.regions.empty()) text += ']';
  return text;
}

// `step 1 "conv1" (Compute)`
std::string step_name(const kiv_package::TriageStep& step) {
  return fmt::format("step {} {} ({})", step.local_index, quoted_name(step.operation), kiv_package::enum_name(step.kind));
}

// Why a tile has no diagnostics, on its own line: `dump too short`, `the diagnostic words at
// 0x4e010 lie below the dumps' base 0x50000`.
std::string no_diagnostics(const TriageTile& tile) {
  // Present has no text of its own here: it breaks out to the last return, where a dump that was
  // there but gave no diagnostics is put down to the missing address.
  switch (tile.dump) {
    case DumpStatus::Missing: return "dump missing";
    case DumpStatus::Short: return "dump too short";
    case DumpStatus::BelowBase:
      return fmt::format("the diagnostic words at {:#x} lie below the dumps' base {:#x}", tile.diagnostic_address,
                         tile.dump_base.value_or(0));
    case DumpStatus::OutsideMemory:
      return fmt::format("diagnostic address {:#x} lies outside tile memory", tile.diagnostic_address);
    case DumpStatus::Present: break;
  }
  return "no diagnostic address";
}

// The same for the tiles of a group alike in why: `the diagnostic words of tile 0 at 0x4e010 lie
// below the dumps' base 0x50000`, `the diagnostic words of 3 tiles lie below the dumps' base
// 0x50000`; an address or base the tiles share is named.
std::string no_diagnostics(const std::vector<const TriageTile*>& tiles) {
  // `tiles` must not be empty and its members must have the same dump status, since only the first
  // one's status picks the wording. group_line ensures both by sorting tiles into one list per
  // status and skipping empty lists.
  const TriageTile& first = *tiles.front();
  // True when every tile has the same value as the first, so a single tile shares everything with
  // itself and has its address and base named.
  const auto shared = [&](auto value) {
    return std::ranges::all_of(tiles, [&](const TriageTile* tile) { return value(*tile) == value(first); });
  };
  const bool one_address = shared([](const TriageTile& tile) { return tile.diagnostic_address; });
  // The leading space belongs to the address, so leaving the address out leaves no double space in
  // the sentence.
  const std::string address = one_address ? fmt::format(" at {:#x}", first.diagnostic_address) : "";
  switch (first.dump) {
    case DumpStatus::Missing: return plural(tiles.size(), "dump") + " missing";
    case DumpStatus::Short: return plural(tiles.size(), "dump") + " too short";
    case DumpStatus::BelowBase: {
      const std::string whose =
          tiles.size() == 1 ? fmt::format("tile {}", first.physical_tile) : plural(tiles.size(), "tile");
      const std::string base = shared([](const TriageTile& tile) { return tile.dump_base; })
                                   ? fmt::format("the dumps' base {:#x}", first.dump_base.value_or(0))
                                   : "their dumps' first bytes";
      return fmt::format("the diagnostic words of {}{} lie below {}", whose, address, base);
    }
    case DumpStatus::OutsideMemory:
      // One tile needs no count, so the wording for a single tile is reused.
      if (tiles.size() == 1) return no_diagnostics(first);
      return one_address ? fmt::format("diagnostic address {:#x} of {} lies outside tile memory",
                                       first.diagnostic_address, plural(tiles.size(), "tile"))
                         : fmt::format("the diagnostic addresses of {} lie outside tile memory",
                                       plural(tiles.size(), "tile"));
    case DumpStatus::Present: break;
  }
  return plural(tiles.size(), "tile") + " with no diagnostic address";
}

// "tiles 0-1471" or "tiles 0-3, 7, 9-12 and 40 more": runs of consecutive numbers, in order.
std::string tile_ranges(const std::vector<std::uint32_t>& tiles) {
  // Expects ascending numbers, as only neighbours in the list are joined. The limit of 16 applies
  // to runs, not tiles, so "0-1471" uses up one place.
  std::string text = tiles.size() == 1 ? "tile " : "tiles ";
  std::size_t named = 0;
  std::size_t i = 0;
  for (; i < tiles.size() && named < kTilesNamed; ++named) {
    // `end` moves to one past the run that starts at `i`: for 0, 1, 2, 3, 7 it stops at index 4
    // and the run prints as "0-3". The test against 0 keeps the unsigned subtraction from wrapping
    // to the largest number and joining a 0 to it.
    std::size_t end = i + 1;
    while (end < tiles.size() && tiles[end] != 0 && tiles[end] - 1 == tiles[end - 1]) ++end;
    if (named > 0) text += ", ";
    text += end - i == 1 ? std::to_string(tiles[i]) : fmt::format("{}-{}", tiles[i], tiles[end - 1]);
    i = end;
  }
  // `i` is the first tile not covered by a named run, so the remainder counts tiles, while the
  // limit counted runs.
  if (i < tiles.size()) text += fmt::format(" and {} more", grouped(tiles.size() - i));
  return text;
}

// Both sides of a disagreement: `finished by its word, stopped in step 3 "store_output" by the
// profile`, `not started by its word, its outputs written`.
std::string disagreement(const TriageTile& tile) {
  // Needs a tile whose state was read, as the optional is dereferenced without a test.
  std::string text = kiv_package::tile_state_name(*tile.state) + " by its word";
  if (std::ranges::find(tile.disagrees, kiv_package::Disagreement::Profile) != tile.disagrees.end()) {
    if (tile.step) {
      text += fmt::format(", stopped in step {} {} by the profile", tile.step->local_index,
                          quoted_name(tile.step->operation));
    } else {
      // Without a step, any outcome but Finished is worded as never started.
      text += tile.profile == RunOutcome::Finished ? ", its plan finished by the profile"
                                                   : ", never started by the profile";
    }
  }
  // Tested apart from the profile, so a tile that disagrees on both counts names both in one line.
  if (std::ranges::find(tile.disagrees, kiv_package::Disagreement::Outputs) != tile.disagrees.end()) text += ", its outputs written";
  return text;
}

// Builds one group's line. `members` holds the group's tiles in the order of `group.tiles` and
// must not be empty. The tests run from the special groups to the ordinary ones: disagreement and
// unknown states return at once, while a group without a state and one with a state go on to share
// the step and tile list at the end.
std::string group_line(const TriageGroup& group, const std::vector<const TriageTile*>& members, std::size_t width) {
  const TriageTile& first = *members.front();
  std::string line = fmt::format("{:>{}} {}", grouped(group.tiles.size()), width,
                                 group.tiles.size() == 1 ? "tile" : "tiles");
  if (group.disagree) return line + " state and profile disagree, " + disagreement(first) + ": " + tile_list(group.tiles);
  // Given as ranges rather than a plain list, so that long runs of neighbouring tiles stay short.
  if (group.unknown_states) return line + " in a state outside 0 to 3: " + tile_ranges(group.tiles);
  if (!group.state) {
    // By why, in the order of DumpStatus: missing, too short, below the base, outside tile
    // memory; the tiles with no diagnostic address (present) last.
    std::array<std::vector<const TriageTile*>, 5> reasons;
    for (const TriageTile* tile : members) {
      const auto why = static_cast<std::size_t>(tile->dump);
      // Status 0 goes to the last slot, 4, and the others move down by one, so 1 lands in slot 0.
      // A new status of value 5 would land in slot 4 as well, so the array has to grow with the
      // enum.
      reasons[why == 0 ? reasons.size() - 1 : why - 1].push_back(tile);
    }
    std::vector<std::string> parts;
    // Each reason that occurs gives one part: two missing dumps and a short one read "2 dumps
    // missing, 1 dump too short".
    for (const std::vector<const TriageTile*>& alike : reasons) {
      if (!alike.empty()) parts.push_back(no_diagnostics(alike));
    }
    line += fmt::format(" without diagnostics ({})", fmt::join(parts, ", "));
  } else {
    line += ' ' + kiv_package::tile_state_name(*group.state);
    // Finished tiles need no place, step or list, so their line ends at the state with no tile
    // numbers.
    if (*group.state == kiv_package::TileState::Finished) return line;
    // A tile that has not started has written no program counter yet.
    if (*group.state != kiv_package::TileState::NotStarted) {
      // From the most to the least exact thing the members share: one program counter gives the
      // full place with offset and regions, one symbol gives its name alone.
      if (group.pc) {
        line += " at " + place(first);
      } else if (group.symbol) {
        line += " in " + shown(*group.symbol);
      } else {
        // Stopped where no symbol names, at addresses of their own: say so rather than nothing.
        std::vector<std::uint32_t> pcs;
        for (const TriageTile* tile : members) {
          if (tile->pc) pcs.push_back(*tile->pc);
        }
        // unique drops only equal neighbours, so the addresses are sorted first; the distance to
        // its result is the number of distinct ones. For 0x20, 0x10, 0x20 that is 2. The leftover
        // tail does no harm, as `pcs` is not read again.
        std::ranges::sort(pcs);
        const auto distinct = static_cast<std::size_t>(std::ranges::distance(pcs.begin(), std::ranges::unique(pcs).begin()));
        // With one address or none the claim about several would be untrue, so nothing is added.
        if (distinct > 1) line += fmt::format(" at {} addresses no symbol names (--tiles shows each)", grouped(distinct));
      }
    }
  }
  // The first member's step stands for the group only when the group has an operation; otherwise
  // it could be taken for a step they all stopped in.
  if (first.step && group.operation) {
    line += " in " + step_name(*first.step);
    // The cycle count is printed only if it holds for every member. Testing `tile->step` first
    // keeps a member without a step from being dereferenced and makes the answer false.
    const bool same = std::ranges::all_of(members, [&](const TriageTile* tile) {
      return tile->step && tile->step->cycles_before_end == first.step->cycles_before_end;
    });
    if (same) line += fmt::format(", {} cycles before the run ended", grouped(first.step->cycles_before_end));
  }
  return line + ": " + tile_list(group.tiles);
}

// How a binding's slices on one tile came out, taken together.
OutputStatus tile_status(const std::vector<OutputStatus>& slices) {
  // The order decides: one unread slice makes the tile unread, whatever the others are, and only
  // uniform slices count as written or untouched. Written with untouched gives Partly. An empty
  // list would pass the first all_of and count as written, so callers must not pass one.
  if (std::ranges::find(slices, OutputStatus::Unread) != slices.end()) return OutputStatus::Unread;
  if (std::ranges::all_of(slices, [](OutputStatus s) { return s == OutputStatus::Written; })) return OutputStatus::Written;
  if (std::ranges::all_of(slices, [](OutputStatus s) { return s == OutputStatus::Untouched; })) return OutputStatus::Untouched;
  return OutputStatus::Partly;
}

}  // namespace

// Gives at most one line per output binding, in the application's order, such as `output "logits":
// written on 3 of 4 tiles, untouched on tile 7`.
std::vector<std::string> triage_output_lines(const kiv_package::Application& app, const kiv_package::Triage& triage) {
  std::vector<std::string> lines;
  for (const kiv_package::Binding& binding : app.outputs) {
    std::array<std::vector<std::uint32_t>, 4> by_status;  // indexed by OutputStatus
    std::size_t tiles = 0;
    for (const TriageTile& tile : triage.tiles) {
      std::vector<OutputStatus> slices;
      for (const kiv_package::OutputCheck& check : tile.outputs) {
        if (check.name == binding.name) slices.push_back(check.status);
      }
      // A tile with no slice of this output is left out of the total, so "3 of 4 tiles" counts
      // only tiles that hold some of it. This also keeps an empty list from tile_status.
      if (slices.empty()) continue;
      ++tiles;
      by_status[static_cast<std::size_t>(tile_status(slices))].push_back(tile.physical_tile);
    }
    // An output that no tile was checked for gets no line, rather than "0 of 0 tiles".
    if (tiles == 0) continue;
    const auto& written = by_status[static_cast<std::size_t>(OutputStatus::Written)];
    std::string line = fmt::format("output {}: written on ", quoted_name(binding.name));
    // A lone tile is named by number; several that were all written are given as a count, such as
    // "all 4 tiles".
    if (written.size() == tiles) {
      line += tiles == 1 ? tile_list(written) : fmt::format("all {}", plural(tiles, "tile"));
    } else {
      line += fmt::format("{} of {}", grouped(written.size()), plural(tiles, "tile"));
    }
    // Tiles that were not fully written are named, not just counted, and a status with no tiles
    // adds nothing.
    for (const OutputStatus status : {OutputStatus::Partly, OutputStatus::Untouched, OutputStatus::Unread}) {
      const auto& listed = by_status[static_cast<std::size_t>(status)];
      if (listed.empty()) continue;
      line += fmt::format(", {} on {}", status == OutputStatus::Partly  ? "partly written"
                                        : status == OutputStatus::Unread ? "not in the dump"
                                                                          : "untouched",
                          tile_list(listed));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// `tile 12: faulted at conv2d_7x7+0x40 [code]; stopped in step 1 "conv1" (Compute), 3,689
// cycles before the run ended; "logits" slice 12 untouched (0 of 4,096 bytes changed)`
std::string triage_tile_line(const TriageTile& tile) {
  std::string line = fmt::format("tile {}: ", tile.physical_tile);
  if (tile.state) {
    line += kiv_package::tile_state_name(*tile.state);
    // The place is left out for a tile that has not started, for the same reason as in group_line.
    if (*tile.state != kiv_package::TileState::NotStarted) line += " at " + place(tile);
  } else {
    line += no_diagnostics(tile);
  }
  // A tile without a profile equals neither outcome, so both tests fail and the line says nothing
  // of its plan.
  if (tile.profile == RunOutcome::Finished) line += "; plan finished";
  if (tile.profile == RunOutcome::NeverStarted) line += "; plan never started";
  if (tile.step) {
    line += fmt::format("; stopped in {}, {} cycles before the run ended", step_name(*tile.step),
                        grouped(tile.step->cycles_before_end));
  }
  for (const kiv_package::OutputCheck& check : tile.outputs) {
    line += fmt::format("; {} slice {} {}", quoted_name(check.name), check.slice, kiv_package::enum_name(check.status));
    // An unread slice was not in the dump, so a figure of changed bytes would mean nothing.
    if (check.status != OutputStatus::Unread) {
      line += fmt::format(" ({} of {} bytes changed)", grouped(check.bytes_changed), grouped(check.size));
    }
  }
  if (!tile.disagrees.empty()) line += "; state and profile disagree";
  return line;
}

// Gives one line per group, in the order of `triage.groups`.
std::vector<std::string> triage_group_lines(const kiv_package::Triage& triage) {
  std::unordered_map<std::uint32_t, const TriageTile*> by_number;
  by_number.reserve(triage.tiles.size());
  // The map points into `triage.tiles`, which outlives it and is not changed here. If a number
  // occurs twice, try_emplace keeps the first tile.
  for (const TriageTile& tile : triage.tiles) by_number.try_emplace(tile.physical_tile, &tile);
  std::size_t width = 0;
  // The widest count has to be known before the first line is made, so that all counts align on
  // the right: next to "1,472", a count of 3 is padded to five characters.
  for (const TriageGroup& group : triage.groups) width = std::max(width, grouped(group.tiles.size()).size());
  std::vector<std::string> lines;
  lines.reserve(triage.groups.size());
  for (const TriageGroup& group : triage.groups) {
    std::vector<const TriageTile*> members;
    members.reserve(group.tiles.size());
    // Every number in a group must belong to a tile of the triage; `at` throws std::out_of_range
    // for one that does not.
    for (const std::uint32_t tile : group.tiles) members.push_back(by_number.at(tile));
    lines.push_back(group_line(group, members, width));
  }
  return lines;
}

// Each line is ended by its own newline, so a section with no lines leaves no gap.
void write_triage_text(const kiv_package::Application& app, const kiv_package::Triage& triage, bool each_tile,
                       OutputBuffer& out) {
  // What makes the dumps doubtful comes first, before any figure of them.
  for (const std::string& warning : triage.warnings) {
    out.append(warning);
    out.Put('\n');
  }
  for (const std::string& line : triage_group_lines(triage)) {
    out.append(line);
    out.Put('\n');
  }
  // Every tile's state said finished, but a plan did not: the profile has the last word.
  const auto unfinished_plans = std::ranges::count_if(triage.tiles, [](const TriageTile& tile) {
    // An empty optional compares unequal to Finished, so without the first test a tile with no
    // profile would be counted as unfinished.
    return tile.profile && tile.profile != RunOutcome::Finished;
  });
  // If any tile has another state, or none was read, its group line already shows that not all
  // finished, and this line is left out.
  if (unfinished_plans > 0 && std::ranges::all_of(triage.tiles, [](const TriageTile& tile) {
        return tile.state == kiv_package::TileState::Finished;
      })) {
    out.append(fmt::format("but the profile shows {} that did not finish their plans\n",
                           plural(static_cast<std::uint64_t>(unfinished_plans), "tile")));
  }
  for (const std::string& line : triage_output_lines(app, triage)) {
    out.append(line);
    out.Put('\n');
  }
  if (each_tile) {
    for (const TriageTile& tile : triage.tiles) {
      out.append(triage_tile_line(tile));
      out.Put('\n');
    }
  }
}

// Writes the triage as one JSON object, with hooks for the few fields whose keys depend on their
// values.
void write_triage_json(const kiv_package::Triage& triage, OutputBuffer& out) {
  using Writer = rapidjson::Writer<OutputBuffer>;
  using kiv_package::Triage;
  Writer w(out);
  write_result_json(
      w, triage,
      // Keys only doubtful dumps have, so that plausible ones' keys stay as they were.
      before<&Triage::all_finished>([](Writer& w, const Triage& triage) {
        // Returning before the key is written leaves "warnings" out altogether instead of giving
        // an empty array.
        if (triage.warnings.empty()) return;
        json_key(w, "warnings");
        write_result_value(w, triage.warnings);
      }),
      left_out<&Triage::warnings>,
      // The base and the address only where they are why the words were not read.
      written_as<&Triage::tiles>([](Writer& w, const std::vector<TriageTile>& tiles) {
        // Both fields are taken out of the normal walk and put back by the hook, which can look at
        // the tile's dump status first. Without `left_out` they would be written twice for the two
        // statuses that show them.
        write_result_array(w, tiles, left_out<&TriageTile::dump_base>, left_out<&TriageTile::diagnostic_address>,
                           after<&TriageTile::diagnostic_address>([](Writer& w, const TriageTile& tile) {
                             if (tile.dump != DumpStatus::BelowBase && tile.dump != DumpStatus::OutsideMemory) return;
                             write_result_field<&TriageTile::dump_base>(w, tile);
                             write_result_field<&TriageTile::diagnostic_address>(w, tile);
                           }));
      }),
      written_as<&Triage::groups>([](Writer& w, const std::vector<TriageGroup>& groups) {
        write_result_array(w, groups, left_out<&TriageGroup::unknown_states>,
                           after<&TriageGroup::unknown_states>([](Writer& w, const TriageGroup& group) {
                             // The key appears only when it is true, so a reader has to take its
                             // absence as false.
                             if (group.unknown_states) json_key(w, "unknown_states"), w.Bool(true);
                           }));
      }));
  // The newline goes straight to the buffer, as it is not part of the JSON value, and must follow
  // the finished object.
  out.Put('\n');
}

}  // namespace kivpkg
