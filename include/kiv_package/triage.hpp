#pragma once

// After a run that went wrong: how each tile ended, where its program was, which step of its
// profile plan it was in and whether it wrote its outputs, from the tile memory dumps (and the
// profile buffer, when there is one). What a tile keeps at its diagnostic address is described
// in docs/diagnostics.md.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/profile.hpp"
#include "kiv_package/profile_report.hpp"
#include "kiv_package/symbolizer.hpp"
#include "kiv_package/tensor_io.hpp"

namespace kiv_package {

// The values of a tile's `state` word. The device may leave any other value there: a TileState
// holds every 32-bit word, and one not named here is kept as read.
enum class TileState : std::uint32_t {
  NotStarted = 0,
  Running = 1,
  Finished = 2,
  Faulted = 3,
};

// The diagnostic words: `state` then `pc`, little-endian, 4 bytes each.
inline constexpr std::uint32_t kDiagnosticBytes = 8;

// "not started", "running", "finished", "faulted", or "state N" for any other value.
[[nodiscard]] KIV_PACKAGE_API std::string tile_state_name(TileState state);

// Whether the caller's memory held a tile's diagnostic words.
enum class DumpStatus : std::uint8_t {
  Present = 0,        // the words were read (or the tile has no diagnostic address)
  Missing = 1,        // no memory given for the tile
  Short = 2,          // memory given from at or below the words, but it ends before their 8 bytes do
  BelowBase = 3,      // memory given, but its first byte lies above the diagnostic address
  OutsideMemory = 4,  // the 8 bytes do not lie in tile memory, whatever memory was given
};

// How the tile's profile counters say it ended.
enum class RunOutcome : std::uint8_t {
  Finished = 0,      // the counter after its last step is set
  NeverStarted = 1,  // not even its first step began
  Stopped = 2,       // it began a step and never got past the plan's end
};

// What an output slice's bytes show after the run.
enum class OutputStatus : std::uint8_t {
  Written = 0,    // every byte differs from before the run
  Partly = 1,     // some do
  Untouched = 2,  // none does
  Unread = 3,     // the tile's memory does not hold the whole slice
};

// What the diagnostic words are gainsaid by: a tile its word calls finished whose plan stopped or
// never began, one not started whose plan began, one faulted whose plan finished (`Profile`);
// one not started whose output bytes changed (`Outputs`).
enum class Disagreement : std::uint8_t {
  Profile = 0,
  Outputs = 1,
};

// The step of its plan a tile stopped in.
struct TriageStep {
  std::uint32_t local_index = 0;  // position in the tile's plan
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;
  std::uint64_t start_cycle = 0;
  std::uint64_t cycles_before_end = 0;  // from its start to the run's last cycle
  friend bool operator==(const TriageStep&, const TriageStep&) = default;
};

// One slice of an output binding on a tile.
struct OutputCheck {
  std::string name;          // the output binding
  std::uint32_t slice = 0;   // its index among the binding's slices
  std::uint64_t size = 0;
  std::uint64_t bytes_changed = 0;
  OutputStatus status = OutputStatus::Untouched;
  friend bool operator==(const OutputCheck&, const OutputCheck&) = default;
};

struct TriageTile {
  std::uint32_t physical_tile = 0;
  DumpStatus dump = DumpStatus::Missing;
  std::optional<std::uint32_t> dump_base;  // the tile address of its memory's first byte, when given
  std::uint32_t diagnostic_address = 0;    // the tile image's, where the words were looked for
  std::optional<TileState> state;      // absent without diagnostics
  std::optional<std::uint32_t> pc;
  std::optional<NamedSymbolHit> symbol;  // the symbol `pc` falls in, as the symbolizer finds it
  std::vector<std::string> regions;    // the debug regions holding `pc`, innermost first
  std::optional<RunOutcome> profile;   // absent without a profile, or with no plan for the tile
  std::optional<TriageStep> step;      // the step it stopped in, when `profile` is Stopped
  std::vector<OutputCheck> outputs;    // in binding order, then slice order
  std::vector<Disagreement> disagrees;  // in enumeration order; empty when the word is not gainsaid
  friend bool operator==(const TriageTile&, const TriageTile&) = default;
};

// Tiles that ended alike: the same state, the same symbol of `pc`, the same step (operation and
// local index). Every finished tile is in one group whatever its symbol and step. Tiles whose word
// the profile or the outputs gainsay are grouped apart (`disagree`), alike in what says what.
// When the dumps cannot be a run (see `Triage::warnings`), every tile whose word names no state
// is in one group (`unknown_states`), whatever its word, symbol and step: garbage read as states
// would otherwise make a group of each tile.
struct TriageGroup {
  bool disagree = false;
  std::optional<TileState> state;  // of `unknown_states` tiles, when every one holds the same word
  std::optional<std::string> symbol;
  std::optional<std::uint32_t> pc;  // when every tile of the group has the same
  std::optional<std::string> operation;
  std::optional<std::uint32_t> local_index;
  std::vector<std::uint32_t> tiles;  // physical tile numbers, in package order
  bool unknown_states = false;
  friend bool operator==(const TriageGroup&, const TriageGroup&) = default;
};

struct Triage {
  // Every tile's state is finished, nothing gainsays one and, with a profile, every plan finished.
  bool all_finished = false;
  std::vector<TriageTile> tiles;    // one per tile image, in package order
  std::vector<TriageGroup> groups;  // largest first; ties by first tile in package order
  std::vector<std::uint32_t> foreign_tiles;  // memory was given for them; the package lacks them
  // What makes the dumps doubtful as a run of this package, each said in one line: more than
  // half of the tiles with diagnostics hold a word that names no state ("1,472 of 1,472 tiles
  // hold a state outside 0 to 3: are these dumps of a run of this package, starting at
  // 0x4c000?"). Empty for plausible dumps.
  std::vector<std::string> warnings;
  friend bool operator==(const Triage&, const Triage&) = default;
};

struct TriageOptions {
  // The byte the host filled output memory with before the run. Without it, an output's bytes
  // are compared with what loading the package puts there (`load_images`), which cannot tell an
  // output whose true values equal those bytes from one never written.
  std::optional<std::uint8_t> fill;
  // The tiles the caller holds memory for, so that those the package lacks are noted.
  std::span<const std::uint32_t> memory_tiles;
};

// Asks `memory` once for each tile, in package order, and reads the bytes it gives for a tile
// before asking for the next one (so a caller may hand out one dump at a time), never outside them. `profile`,
// when given, must be a report of `app`'s own plans; another package's is refused with an
// `Argument` error, as `profile_report` refuses a buffer of the wrong plans.
[[nodiscard]] KIV_PACKAGE_API std::expected<Triage, PackageError> triage(
    const Application& app, const TileMemory& memory, const ProfileReport* profile = nullptr,
    const TriageOptions& options = {});

}  // namespace kiv_package
