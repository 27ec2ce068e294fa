// The page is a fixed template (report_assets/, compiled in) around one JSON blob with the
// package's figures. The data is columnar (one array per field) to keep a package of a million
// slices to a few tens of megabytes that the browser parses in a fraction of a second.

#include "kivpkg/render/report_html.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <unordered_map>
#include <vector>

#include <rapidjson/writer.h>

#include <kiv_package/binding_size.hpp>
#include <kiv_package/profile_totals.hpp>
#include <kiv_package/summary.hpp>
#include <kiv_package/symbolizer.hpp>
#include <kiv_package/tables.hpp>
#include <kiv_package/tile_memory.hpp>

#include "kivpkg/render/json_out.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/render/report_comparison.hpp"
#include "kivpkg/render/report_size.hpp"
#include "kivpkg/render/report_triage.hpp"
#include "report_page.hpp"

namespace kivpkg {

namespace {

using namespace kiv_package;
using Writer = rapidjson::Writer<ScriptSafeOut>;

// An array with one entry per element of `items`, written by `each`.
template <typename Items, typename Each>
void array_of(Writer& w, std::string_view name, const Items& items, Each&& each) {
  // `each` has to write exactly one JSON value per item, because the columns of one table are
  // matched by position. An empty `items` gives an empty array, not a missing key.
  json_key(w, name);
  w.StartArray();
  for (const auto& item : items) each(item);
  w.EndArray();
}

void summary(Writer& w, const Application& app) {
  const PackageSummary s = summarize(app);
  json_key(w, "summary"), w.StartObject();
  json_key(w, "compiler_version"), json_text(w, s.compiler_version);
  // A total past 64 bits is null, as a binding without a size is.
  const auto total = [](const ByteTotal& t) { return t.capped ? std::nullopt : std::optional(t.bytes); };
  const std::pair<std::string_view, std::optional<std::uint64_t>> numbers[] = {
      {"tiles", s.tiles},
      {"segments", s.segments},
      {"initialised_bytes", s.initialised_bytes},
      {"reserved_bytes", s.reserved_bytes},
      {"inputs", s.inputs},
      {"input_bytes", total(s.input_bytes)},
      {"outputs", s.outputs},
      {"output_bytes", total(s.output_bytes)},
      {"weights", s.weights},
      {"weight_bytes", total(s.weight_bytes)},
      {"host_pages", s.host_pages},
      {"host_calls", s.host_calls},
      {"entry_points", s.entry_points},
      {"device_config_writes", s.device_config_writes},
      {"profile_plans", s.profile_plans},
      {"profile_steps", s.profile_steps},
      {"debug_symbols", s.debug_symbols},
      {"debug_regions", s.debug_regions},
  };
  for (const auto& [name, value] : numbers) {
    json_key(w, name);
    value ? exact_number(w, *value) : void(w.Null());
  }
  w.EndObject();
}

// The slices on each tile, in tile image order, for the memory map: per tile one flat list of
// binding (its row in the bindings columns), tile address and size. Sorted here by a counting
// pass so that the page never walks every slice of the package to find one tile's.
void tile_slices(Writer& w, const Application& app) {
  struct Placed {
    std::uint32_t binding;
    std::uint32_t address;
    std::uint64_t size;
  };
  // Leads from a physical tile number to the position of its image in `app.tiles`, since slices
  // name tiles by number. emplace keeps the first entry: should two images share a number, the
  // slices go to the earlier one and the later one gets an empty list.
  std::unordered_map<std::uint32_t, std::uint32_t> index_of;
  index_of.reserve(app.tiles.size());
  for (std::uint32_t i = 0; i < app.tiles.size(); ++i) index_of.emplace(app.tiles[i].physical_tile, i);
  // Runs twice, once to count and once to place. Both runs must visit the same slices, or the
  // second would write outside the room the first measured.
  auto each_slice = [&](auto&& visit) {
    std::uint32_t row = 0;
    // The order inputs, outputs, weights is the one bindings() uses, and the row numbers hold only
    // while both agree. With 2 inputs and 1 output, the first weight is row 3.
    for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
      for (const Binding& binding : *list) {
        for (const RegionSlice& slice : binding.slices) {
          // A slice on a tile without an image has no list to go to and is left out, in both
          // passes alike.
          if (const auto found = index_of.find(slice.tile); found != index_of.end()) {
            visit(found->second, Placed{row, slice.tile_address, slice.size});
          }
        }
        // Counts every binding, also one without slices or with all its slices left out, because
        // such a binding still fills a row in the columns.
        ++row;
      }
    }
  };
  // Each tile's count goes one place to the right, so that the running sum turns `first[t]` into
  // the start of tile t and `first[t + 1]` into its end. Three tiles with 2, 0 and 3 slices count
  // as 0, 2, 0, 3 and sum to 0, 2, 2, 5: tile 1 is the empty range 2 to 2, tile 2 is 2 to 5.
  std::vector<std::size_t> first(app.tiles.size() + 1, 0);
  each_slice([&](std::uint32_t tile, const Placed&) { ++first[tile + 1]; });
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<Placed> placed(first.back());
  // Write positions, kept apart from `first` because the output loop below still needs the unmoved
  // bounds. The last entry of `first` is the total, not a tile's start, and is dropped.
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  each_slice([&](std::uint32_t tile, const Placed& slice) { placed[next[tile]++] = slice; });

  json_key(w, "slices"), w.StartArray();
  for (std::size_t tile = 0; tile < app.tiles.size(); ++tile) {
    w.StartArray();
    // Three numbers per slice, with no inner arrays. A tile without slices still gets its empty
    // list, which keeps list i with tile image i.
    for (std::size_t i = first[tile]; i < first[tile + 1]; ++i) {
      w.Uint(placed[i].binding), w.Uint(placed[i].address);
      exact_number(w, placed[i].size);
    }
    w.EndArray();
  }
  w.EndArray();
}

// Per tile, the debug symbols that cover something there, as the symbolizer says: the symbol's
// index in `symbols` and the bytes it covers, one flat list. Tiles with the same segments share a
// list, so the many tiles of one layout carry it once: `symbolList[i]` is tile i's.
void tile_symbols(Writer& w, const Application& app) {
  const Symbolizer symbolizer(app);
  const std::vector<DebugSymbol>& symbols = symbolizer.symbols();
  using Layout = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // address, memory size
  std::map<std::uint32_t, Layout> layout_of;  // by tile number: images of one number count as one
  for (const TileImage& tile : app.tiles) {
    Layout& layout = layout_of[tile.physical_tile];
    for (const Segment& segment : tile.segments) layout.emplace_back(segment.address, segment.memory_size);
  }
  std::map<Layout, std::uint32_t> list_of;
  std::vector<std::vector<std::uint32_t>> lists;
  std::vector<std::uint32_t> list_of_tile;
  list_of_tile.reserve(app.tiles.size());
  for (const TileImage& tile : app.tiles) {
    const auto [found, added] = list_of.try_emplace(layout_of[tile.physical_tile], lists.size());
    if (added) {
      std::vector<std::uint32_t>& list = lists.emplace_back();
      for (std::uint32_t k = 0; k < symbols.size(); ++k) {
        // A symbol sharing another's address is named by the first of them only.
        const auto hit = symbolizer.symbol_at(tile.physical_tile, symbols[k].address);
        if (hit && hit->symbol == &symbols[k]) list.insert(list.end(), {k, hit->size});
      }
    }
    list_of_tile.push_back(found->second);
  }
  array_of(w, "symbolList", list_of_tile, [&](std::uint32_t list) { w.Uint(list); });
  array_of(w, "symbolLists", lists, [&](const std::vector<std::uint32_t>& list) {
    w.StartArray();
    for (const std::uint32_t value : list) w.Uint(value);
    w.EndArray();
  });
}

void tiles(Writer& w, const Application& app) {
  const std::vector<TileMemoryUse> uses = tile_memory_use(app);
  json_key(w, "tiles"), w.StartObject();
  array_of(w, "tile", uses, [&](const TileMemoryUse& u) { w.Uint(u.physical_tile); });
  array_of(w, "reserved", uses, [&](const TileMemoryUse& u) { exact_number(w, u.reserved_bytes); });
  array_of(w, "initialised", uses,
           [&](const TileMemoryUse& u) { exact_number(w, u.initialised_bytes); });
  array_of(w, "bindingBytes", uses,
           [&](const TileMemoryUse& u) { exact_number(w, u.binding_bytes); });
  // Per tile: address, memory size, data size, flags of each segment, one flat list.
  array_of(w, "segments", app.tiles, [&](const TileImage& tile) {
    w.StartArray();
    for (const Segment& segment : tile.segments) {
      w.Uint(segment.address), w.Uint(segment.memory_size);
      exact_number(w, segment.data.size());
      w.Uint(segment.flags);
    }
    w.EndArray();
  });
  tile_slices(w, app);
  tile_symbols(w, app);
  w.EndObject();
}

// Inputs, outputs and weights in one table; `kind` tells them apart (0, 1, 2).
void bindings(Writer& w, const Application& app) {
  // The position in this array is the `kind` value, and the order also fixes the row numbers that
  // tile_slices() counts; change it in both functions or in neither.
  const std::array<const std::vector<Binding>*, 3> lists{&app.inputs, &app.outputs, &app.weights};
  auto each_binding = [&](auto&& visit) {
    for (std::size_t kind = 0; kind < lists.size(); ++kind) {
      for (const Binding& binding : *lists[kind]) visit(kind, binding);
    }
  };
  // Every column walks all three lists anew, and `visit` writes one value per binding, so the
  // columns come out equally long.
  auto column = [&](std::string_view name, auto&& visit) {
    json_key(w, name), w.StartArray();
    each_binding(visit);
    w.EndArray();
  };
  json_key(w, "bindings"), w.StartObject();
  column("kind", [&](std::size_t kind, const Binding&) { w.Uint(static_cast<unsigned>(kind)); });
  column("name", [&](std::size_t, const Binding& b) { json_text(w, b.name); });
  column("dtype", [&](std::size_t, const Binding& b) { json_text(w, b.dtype); });
  column("shape", [&](std::size_t, const Binding& b) {
    w.StartArray();
    for (std::uint32_t extent : b.shape) w.Uint(extent);
    w.EndArray();
  });
  // binding_size fails only when a slice's end passes 2^64 - 1; the page shows null as such.
  column("size", [&](std::size_t, const Binding& b) {
    if (const auto size = binding_size(b)) {
      exact_number(w, *size);
    } else {
      w.Null();
    }
  });
  column("tiles", [&](std::size_t, const Binding& b) { exact_number(w, binding_tile_count(b)); });
  column("sliceCount", [&](std::size_t, const Binding& b) { exact_number(w, b.slices.size()); });
  w.EndObject();
}

void symbols(Writer& w, const Application& app) {
  array_of(w, "symbols", app.debug_symbols, [&](const DebugSymbol& s) {
    w.StartArray(), json_text(w, s.name), w.Uint(s.address), w.EndArray();
  });
}

void regions(Writer& w, const Application& app) {
  array_of(w, "regions", app.debug_regions, [&](const DebugRegion& r) {
    w.StartArray();
    w.Uint(r.physical_tile), w.Uint(r.address), w.Uint(r.size);
    json_text(w, r.name);
    w.EndArray();
  });
}

// Four numbers per slice in one flat list, so a call with two input slices gives eight: page, page
// offset, file offset, size, then the same again.
void host_slices(Writer& w, std::string_view name, const std::vector<HostSlice>& slices) {
  json_key(w, name), w.StartArray();
  for (const HostSlice& s : slices) {
    w.Uint(s.page);
    exact_number(w, s.page_offset), exact_number(w, s.file_offset), exact_number(w, s.size);
  }
  w.EndArray();
}

void numbers(Writer& w, std::string_view name, const std::vector<std::uint32_t>& values) {
  json_key(w, name), w.StartArray();
  for (std::uint32_t v : values) w.Uint(v);
  w.EndArray();
}

void host(Writer& w, const HostExchange& h) {
  json_key(w, "host"), w.StartObject();
  json_key(w, "startupMark"), w.Uint(h.startup_mark);
  json_key(w, "commandPage"), w.Uint(h.command_page);
  json_key(w, "commandOffset"), exact_number(w, h.command_offset);
  array_of(w, "pages", h.pages, [&](const HostPage& p) {
    w.StartArray(), w.Uint(p.index), exact_number(w, p.size), w.EndArray();
  });
  numbers(w, "attachOrder", h.attach_order);
  array_of(w, "calls", h.calls, [&](const HostCall& c) {
    w.StartObject();
    json_key(w, "name"), json_text(w, c.name);
    json_key(w, "command"), w.Uint(c.command);
    json_key(w, "phases"), w.Uint(c.phases);
    json_key(w, "invocations"), w.Uint(c.invocations);
    host_slices(w, "inputs", c.inputs);
    host_slices(w, "outputs", c.outputs);
    numbers(w, "inputBatchEnds", c.input_batch_ends);
    numbers(w, "outputBatchEnds", c.output_batch_ends);
    w.EndObject();
  });
  w.EndObject();
}

void profile(Writer& w, const Application& app) {
  // The totals are worked out once per plan and kept, since each column makes its own pass over
  // them. Entry i belongs to `app.profile_tiles[i]`.
  std::vector<ProfilePlanTotals> totals;
  totals.reserve(app.profile_tiles.size());
  for (const TileProfilePlan& plan : app.profile_tiles) totals.push_back(profile_plan_totals(plan));
  json_key(w, "profile"), w.StartObject();
  array_of(w, "tile", totals, [&](const ProfilePlanTotals& t) { w.Uint(t.physical_tile); });
  array_of(w, "stepsByKind", totals, [&](const ProfilePlanTotals& t) {
    w.StartArray();
    for (std::uint64_t count : t.steps_by_kind) exact_number(w, count);
    w.EndArray();
  });
  array_of(w, "cycles", totals, [&](const ProfilePlanTotals& t) {
    w.StartArray();
    exact_number(w, t.send_cycles), exact_number(w, t.receive_cycles);
    exact_number(w, t.partner_busy_cycles);
    w.EndArray();
  });
  array_of(w, "backward", totals,
           [&](const ProfilePlanTotals& t) { exact_number(w, t.backward_activities); });
  w.EndObject();
}

// What a run measured, per tile in plan order, with the sums the profile command prints. A
// capped figure is marked beside it, so the page says "at least" rather than an exact number.
void run(Writer& w, const Application& app, const ProfileReport& report) {
  const RunTotals totals = run_totals(app, report);
  const std::span<const TileProfile> tiles(report.tiles.data(), totals.busy.size());
  json_key(w, "run"), w.StartObject();
  json_key(w, "clockHz"), w.Double(report.clock.hz());
  json_key(w, "firstCycle"), exact_number(w, report.first_cycle);
  json_key(w, "lastCycle"), exact_number(w, report.last_cycle);
  json_key(w, "span"), json_text(w, grouped(totals.span) + " cycles, " + duration(totals.span, report.clock));
  array_of(w, "tile", tiles, [&](const TileProfile& t) { w.Uint(t.physical_tile); });
  array_of(w, "busy", totals.busy, [&](const CycleTotal& c) { exact_number(w, c.cycles); });
  array_of(w, "busyCapped", totals.busy, [&](const CycleTotal& c) { w.Bool(c.capped); });
  array_of(w, "finished", tiles, [&](const TileProfile& t) { w.Bool(t.finished); });
  array_of(w, "started", tiles, [&](const TileProfile& t) { w.Bool(!t.steps.empty()); });
  array_of(w, "kinds", totals.step_kinds, [&](const CycleTotal& c) { exact_number(w, c.cycles); });
  array_of(w, "kindsCapped", totals.step_kinds, [&](const CycleTotal& c) { w.Bool(c.capped); });
  json_key(w, "measured"), exact_number(w, totals.measured.cycles);
  json_key(w, "measuredCapped"), w.Bool(totals.measured.capped);
  array_of(w, "operations", totals.operations, [&](const OperationCycles& o) {
    w.StartArray(), json_text(w, o.operation), exact_number(w, o.cycles), exact_number(w, o.steps);
    w.Bool(o.capped), w.EndArray();
  });
  json_key(w, "unfinished"), w.StartArray();
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (!report.tiles[t].finished) {
      json_text(w, unfinished_line(app.profile_tiles[t], report.tiles[t], report.last_cycle));
    }
  }
  w.EndArray();
  w.EndObject();
}

void findings_data(Writer& w, std::span<const kiv_package::Finding> findings) {
  array_of(w, "findings", findings, [&](const kiv_package::Finding& f) {
    w.StartArray();
    json_text(w, kiv_package::severity_name(f.severity));
    json_text(w, f.rule);
    json_text(w, f.record);
    json_text(w, f.detail);
    w.EndArray();
  });
}

// Grouped by kind and name, as `size` groups by default.
void where_memory_goes(Writer& w, const Application& app, const SizeAttribution* baseline) {
  constexpr SizeDimension kBy[] = {SizeDimension::Kind, SizeDimension::Name};
  const SizeAttribution attribution = attribute_size(app);
  const SizeTable table = size_table(attribution, kBy);
  std::optional<SizeDiff> diff;
  if (baseline) diff = size_diff(*baseline, attribution, kBy);
  write_size_data(w, table, diff ? &*diff : nullptr);
}

}  // namespace

void write_report_html(const Application& app, std::string_view package_name, std::ostream& out,
                       const ProfileReport* measured, std::span<const kiv_package::Finding> findings,
                       const ProfileComparison* comparison, const Triage* triage,
                       const SizeAttribution* size_baseline) {
  OutputBuffer buffered(out);
  buffered.append(kReportPageHead);
  {
    ScriptSafeOut safe(buffered);
    Writer w(safe);
    w.StartObject();
    json_key(w, "package"), json_text(w, package_name);
    json_key(w, "window"), w.StartArray(), w.Uint(kTileMemoryBase), w.Uint(kTileMemoryEnd), w.EndArray();
    // The every-tile number, so that the script holds no copy of it.
    json_key(w, "anyTile"), w.Uint(kAnyTile);
    findings_data(w, findings);
    summary(w, app);
    tiles(w, app);
    bindings(w, app);
    symbols(w, app);
    regions(w, app);
    host(w, app.host_exchange);
    profile(w, app);
    if (measured) run(w, app, *measured);
    if (measured && comparison) write_comparison_data(w, *comparison, measured->clock);
    if (triage) write_triage_data(w, app, *triage);
    where_memory_goes(w, app, size_baseline);
    w.EndObject();
    safe.Flush();
  }
  buffered.append(kReportPageTail);
  buffered.Flush();
}

}  // namespace kivpkg
