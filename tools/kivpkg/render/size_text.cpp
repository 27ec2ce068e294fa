// kivpkg size as a person reads it: the rows indented by level, folded past the limit, then the
// tiles with the least room left (or that grew most).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/application.hpp>

#include "kivpkg/render/size_fold.hpp"
#include "kivpkg/render/size_report.hpp"

namespace kivpkg {
namespace {

using kiv_package::SizeChange;
using kiv_package::SizeRow;

// A package name on one line: control bytes and backslashes escaped.
std::string shown(std::string_view name) {
  // The backslash is escaped too, so a name holding a real line break and one holding a backslash
  // followed by n stay distinct. Other control bytes become two hex digits, such as \x1b for byte
  // 27.
  std::string out;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // unsigned, the bytes of UTF-8 names go through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Joins the dimensions for the last column's title: "kind" and "name" give "kind / name".
std::string heading(const std::vector<std::string>& dimensions) {
  std::string out;
  for (const std::string& d : dimensions) out += (out.empty() ? "" : " / ") + d;
  return out;
}

std::string indent(std::size_t depth) { return std::string(2 * depth, ' '); }

}  // namespace

// Formatting supplies the minus sign itself, so a plus is added for positive values alone and zero
// stays "0".
std::string size_delta_text(std::int64_t delta) {
  return delta > 0 ? fmt::format("+{}", delta) : fmt::format("{}", delta);
}

// A change too small for one decimal still shows its sign, never as -0.0%.
std::string size_percent_text(const std::optional<double>& value) {
  if (!value) return "-";
  if (*value == 0) return "0.0%";
  // Below 0.05 in size, one decimal would round to 0.0. So 0.03 gives "+<0.1%" and -0.03 gives
  // "-<0.1%", while 0.07 goes on to "+0.1%".
  if (*value > -0.05 && *value < 0.05) return *value < 0 ? "-<0.1%" : "+<0.1%";
  return fmt::format("{:+.1f}%", *value);
}

// The header, rows, folded rows and total repeat the same column widths in separate format
// strings, so a width changed in one must change in the others.
void write_size_text(const kiv_package::SizeTable& table, const SizeTextLimits& limits, OutputBuffer& out) {
  out.append(fmt::format("{:>12} {:>12} {:>6} {:>12}  {}\n", "memory", "file", "tiles", "max/tile",
                         heading(table.dimensions)));
  fold_rows(
      table.rows, 0, table.rows.size(), 0, limits.rows,
      [&](const SizeRow& row) {
        out.append(fmt::format("{:>12} {:>12} {:>6} {:>12}  {}{}\n", row.memory_bytes, row.file_bytes, row.tiles,
                               row.max_tile_bytes, indent(row.path.size() - 1), shown(row.path.back())));
      },
      [&](std::size_t depth, const std::vector<const SizeRow*>& folded) {
        // These are siblings of one level; their children are not in the list, so the sums count
        // each folded row once. The two dashes stand for figures that cannot be summed over rows
        // sharing tiles.
        std::uint64_t memory = 0, file = 0;
        for (const SizeRow* row : folded) memory += row->memory_bytes, file += row->file_bytes;
        out.append(fmt::format("{:>12} {:>12} {:>6} {:>12}  {}[{} others]\n", memory, file, "-", "-", indent(depth),
                               folded.size()));
      });
  // The total comes from the table, not from adding up the printed lines, where a parent and its
  // children would both count.
  out.append(fmt::format("{:>12} {:>12} {:>6} {:>12}  TOTAL\n", table.total.memory_bytes, table.total.file_bytes,
                         table.total.tiles, table.total.max_tile_bytes));
  write_size_headroom(table, limits, out);
}

void write_size_headroom(const kiv_package::SizeTable& table, const SizeTextLimits& limits, OutputBuffer& out) {
  // The package's used bytes count slices on tiles without an image, which no tile holds.
  std::uint64_t on_tiles = 0;
  for (const kiv_package::TileSize& tile : table.tiles) on_tiles += tile.used_bytes;
  // The comparison also guards the unsigned subtraction. With 1000 bytes used and 900 on tiles,
  // the note speaks of 100; with equal figures it is empty.
  const std::string off_tiles =
      table.used_bytes > on_tiles
          ? fmt::format(" ({} of them in slices on tiles without an image)", table.used_bytes - on_tiles)
          : "";
  out.append(fmt::format("\nused {} bytes of {} tiles{}, {} bytes covered more than once\n", table.used_bytes,
                         table.tiles.size(), off_tiles, table.overlapping_bytes));
  // Stops before the median and least figures are dereferenced at the end. A table that lists a
  // tile must therefore carry both.
  if (table.tiles.empty()) return;
  out.append(fmt::format("\n{:>8} {:>10} {:>7}  fullest tiles\n", "tile", "free", "used"));
  // Takes the tiles from the front in the table's order, so the title "fullest tiles" relies on
  // the least free coming first. A limit of 0 prints them all.
  for (std::size_t i = 0; i < table.tiles.size() && (limits.tiles == 0 || i < limits.tiles); ++i) {
    const kiv_package::TileSize& tile = table.tiles[i];
    out.append(fmt::format("{:>8} {:>10} {:>6.1f}%\n", tile.physical_tile, tile.free_bytes,
                           100.0 * static_cast<double>(tile.used_bytes) / kiv_package::kTileMemorySize));
  }
  out.append(fmt::format("free bytes per tile: median {}, least {}\n", *table.median_free_bytes,
                         *table.least_free_bytes));
}

void write_size_diff_text(const kiv_package::SizeDiff& diff, const SizeTextLimits& limits, OutputBuffer& out) {
  out.append(fmt::format("{:>12} {:>12} {:>12} {:>8}  {:<8} {}\n", "before", "after", "delta", "%", "change",
                         heading(diff.dimensions)));
  // Shared by the rows and the total. The name is printed as given, so callers indent and escape
  // it first.
  const auto line = [&](const SizeChange& row, std::string_view name) {
    out.append(fmt::format("{:>12} {:>12} {:>12} {:>8}  {:<8} {}\n", row.before_bytes, row.after_bytes,
                           size_delta_text(row.delta_bytes), size_percent_text(row.delta_percent), row.change, name));
  };
  fold_rows(
      diff.rows, 0, diff.rows.size(), 0, limits.rows,
      [&](const SizeChange& row) { line(row, indent(row.path.size() - 1) + shown(row.path.back())); },
      [&](std::size_t depth, const std::vector<const SizeChange*>& folded) {
        std::uint64_t before = 0, after = 0;
        for (const SizeChange* row : folded) before += row->before_bytes, after += row->after_bytes;
        // Cast before subtracting, since the unsigned sums would wrap when the rows shrank.
        const auto delta = static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
        out.append(fmt::format("{:>12} {:>12} {:>12} {:>8}  {:<8} {}[{} others]\n", before, after,
                               size_delta_text(delta), "-", "-", indent(depth), folded.size()));
      });
  line(diff.total, "TOTAL");
  out.append(fmt::format("\nused bytes {} -> {} ({})\n", diff.before_used_bytes, diff.after_used_bytes,
                         size_delta_text(static_cast<std::int64_t>(diff.after_used_bytes) -
                                      static_cast<std::int64_t>(diff.before_used_bytes))));
  std::size_t grown = 0;
  for (const kiv_package::TileGrowth& tile : diff.tiles) {
    // Leaving at the first tile that did not grow is right only because the tiles come most grown
    // first. With a limit of 2, the third tile finds grown at 2 and ends the loop; a limit of 0
    // never does.
    if (tile.delta_bytes <= 0 || (limits.tiles != 0 && grown == limits.tiles)) break;
    // The increment happens inside the test, so the title is printed once, before the first grown
    // tile, and not at all when there is none.
    if (grown++ == 0) out.append(fmt::format("\n{:>8} {:>10} {:>10} {:>10}  tiles grown most\n", "tile", "before", "after", "delta"));
    out.append(fmt::format("{:>8} {:>10} {:>10} {:>10}\n", tile.physical_tile, tile.before_used_bytes,
                           tile.after_used_bytes, size_delta_text(tile.delta_bytes)));
  }
  if (grown == 0) out.append("no tile grew\n");
}

}  // namespace kivpkg
