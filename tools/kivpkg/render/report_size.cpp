/*
 * Turns a size table, and a diff when there is one, into the key "size" inside a JSON object the
 * caller has already opened. write_size_data writes the rows, then the totals and headroom
 * figures, then the per-tile columns, and hands a non-null diff to growth, which nests its own
 * object before "size" is closed. Both row lists go through fold_rows, whose two callbacks write a
 * shown row and a folded sum as arrays of the same length, so a column keeps its index in either.
 * Nothing is kept between calls but the writer's nesting, so Start and End calls must pair up.
 */
#include "kivpkg/render/report_size.hpp"

#include <string>
#include <vector>

#include "kivpkg/render/size_fold.hpp"
#include "kivpkg/render/size_report.hpp"

namespace kivpkg {

namespace {

using kiv_package::SizeChange;
using kiv_package::SizeRow;
using Writer = rapidjson::Writer<ScriptSafeOut>;

std::string others_name(std::size_t count) { return "[" + std::to_string(count) + " others]"; }

void table_rows(Writer& w, const kiv_package::SizeTable& table) {
  json_key(w, "rows"), w.StartArray();
  fold_rows(
      table.rows, 0, table.rows.size(), 0, kReportSizeRows,
      [&](const SizeRow& row) {
        w.StartArray();
        // The depth is the path length less one: a path of one name is depth 0, a path of two is
        // depth 1. The path must not be empty, or the subtraction wraps and back() has nothing to
        // return.
        w.Uint64(row.path.size() - 1), json_text(w, row.path.back());
        exact_number(w, row.memory_bytes), exact_number(w, row.file_bytes);
        exact_number(w, row.tiles), exact_number(w, row.max_tile_bytes);
        w.Uint(0);
        w.EndArray();
      },
      [&](std::size_t depth, const std::vector<const SizeRow*>& folded) {
        // The folded rows are siblings without their children, so the sums count no byte twice
        // through a parent and its child. With 103 names in a kind, the last 3 land here as "[3
        // others]".
        std::uint64_t memory = 0, file = 0;
        for (const SizeRow* row : folded) memory += row->memory_bytes, file += row->file_bytes;
        w.StartArray();
        w.Uint64(depth), json_text(w, others_name(folded.size()));
        exact_number(w, memory), exact_number(w, file);
        // Tile counts cannot be added, since one tile may hold several of the folded rows, and the
        // largest share per tile does not follow from the rows' own maxima.
        w.Null(), w.Null();
        w.Uint64(folded.size());
        w.EndArray();
      });
  w.EndArray();
}

// Five values, written into an array the caller has open: a row puts depth and name before them,
// the total writes them alone.
void change_figures(Writer& w, const SizeChange& row) {
  json_text(w, row.change);
  exact_number(w, row.before_bytes), exact_number(w, row.after_bytes);
  json_text(w, size_delta_text(row.delta_bytes)), json_text(w, size_percent_text(row.delta_percent));
}

void growth(Writer& w, const kiv_package::SizeDiff& diff) {
  json_key(w, "growth"), w.StartObject();
  json_key(w, "rows"), w.StartArray();
  fold_rows(
      diff.rows, 0, diff.rows.size(), 0, kReportSizeRows,
      [&](const SizeChange& row) {
        w.StartArray();
        w.Uint64(row.path.size() - 1), json_text(w, row.path.back());
        change_figures(w, row);
        w.Uint(0);
        w.EndArray();
      },
      [&](std::size_t depth, const std::vector<const SizeChange*>& folded) {
        std::uint64_t before = 0, after = 0;
        for (const SizeChange* row : folded) before += row->before_bytes, after += row->after_bytes;
        w.StartArray();
        w.Uint64(depth), json_text(w, others_name(folded.size()));
        json_text(w, "-");
        exact_number(w, before), exact_number(w, after);
        // Both sums are unsigned, so they are cast before subtracting: 500 before and 380 after
        // give "-120" rather than a wrapped huge number.
        json_text(w, size_delta_text(static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before)));
        json_text(w, "-");
        w.Uint64(folded.size());
        w.EndArray();
      });
  w.EndArray();
  json_key(w, "total"), w.StartArray(), change_figures(w, diff.total), w.EndArray();
  json_key(w, "beforeUsed"), exact_number(w, diff.before_used_bytes);
  json_key(w, "afterUsed"), exact_number(w, diff.after_used_bytes);
  // Filtered once, so the four columns below have the same length and order and index i is the
  // same tile in each. The pointers refer into diff.tiles, which must stay unchanged until they
  // are written.
  std::vector<const kiv_package::TileGrowth*> changed;
  for (const kiv_package::TileGrowth& tile : diff.tiles) {
    if (tile.delta_bytes != 0) changed.push_back(&tile);
  }
  json_key(w, "tiles"), w.StartObject();
  const auto column = [&](std::string_view name, auto&& each) {
    json_key(w, name), w.StartArray();
    for (const kiv_package::TileGrowth* tile : changed) each(*tile);
    w.EndArray();
  };
  column("tile", [&](const kiv_package::TileGrowth& t) { w.Uint(t.physical_tile); });
  column("before", [&](const kiv_package::TileGrowth& t) { exact_number(w, t.before_used_bytes); });
  column("after", [&](const kiv_package::TileGrowth& t) { exact_number(w, t.after_used_bytes); });
  column("delta", [&](const kiv_package::TileGrowth& t) { json_text(w, size_delta_text(t.delta_bytes)); });
  w.EndObject();
  w.EndObject();
}

}  // namespace

void write_size_data(Writer& w, const kiv_package::SizeTable& table, const kiv_package::SizeDiff* diff) {
  json_key(w, "size"), w.StartObject();
  table_rows(w, table);
  const SizeRow& total = table.total;
  json_key(w, "total"), w.StartArray();
  exact_number(w, total.memory_bytes), exact_number(w, total.file_bytes);
  exact_number(w, total.tiles), exact_number(w, total.max_tile_bytes);
  w.EndArray();
  json_key(w, "used"), exact_number(w, table.used_bytes);
  json_key(w, "overlapping"), exact_number(w, table.overlapping_bytes);
  json_key(w, "median");
  // The casts to void give both arms of the conditional one type; an absent figure becomes null,
  // so the key is there either way.
  table.median_free_bytes ? void(w.Double(*table.median_free_bytes)) : void(w.Null());
  json_key(w, "least");
  table.least_free_bytes ? exact_number(w, *table.least_free_bytes) : void(w.Null());
  json_key(w, "tiles"), w.StartObject();
  json_key(w, "tile"), w.StartArray();
  for (const kiv_package::TileSize& tile : table.tiles) w.Uint(tile.physical_tile);
  w.EndArray();
  json_key(w, "used"), w.StartArray();
  for (const kiv_package::TileSize& tile : table.tiles) exact_number(w, tile.used_bytes);
  w.EndArray();
  json_key(w, "free"), w.StartArray();
  for (const kiv_package::TileSize& tile : table.tiles) exact_number(w, tile.free_bytes);
  w.EndArray();
  w.EndObject();
  if (diff) growth(w, *diff);
  w.EndObject();
}

}  // namespace kivpkg
