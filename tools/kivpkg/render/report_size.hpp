#pragma once

// The report page's "Where memory goes" data: the package's memory by kind and name, each tile's
// free bytes, and the growth since a baseline (kivpkg report --size-baseline), all as the
// library's size table and diff give them.

#include <cstdint>

#include <rapidjson/writer.h>

#include <kiv_package/size.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

// Names shown per kind on the page; the rest of a kind is one "[N others]" row, as `size -n`
// folds them.
inline constexpr std::uint64_t kReportSizeRows = 100;

// Writes the key "size" for `table` (grouped by kind and name):
// - rows: [depth, name, memory, file, tiles, max per tile, folded] depth first (a kind at depth 0,
//   its names at 1), largest first; `folded` is the number of rows an "[N others]" row sums, whose
//   tiles and max are null, else 0;
// - total: [memory, file, tiles, max per tile]; used, overlapping, median and least free bytes;
// - tiles: tile, used and free per tile, least free first.
// With `diff` (of a baseline against the same package), "growth": rows [depth, name, change,
// before, after, delta text, percent text, folded] in the diff's order, total [change, before,
// after, delta text, percent text], beforeUsed, afterUsed, and tiles (tile, before, after, delta
// text) of every tile whose used bytes changed, most grown first.
void write_size_data(rapidjson::Writer<ScriptSafeOut>& w, const kiv_package::SizeTable& table,
                     const kiv_package::SizeDiff* diff);

}  // namespace kivpkg
