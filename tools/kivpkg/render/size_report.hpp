#pragma once

// kivpkg size's outputs: the table of where tile memory goes, its headroom, and the change
// from a baseline, as text, CSV (RFC 4180) or JSON.

#include <cstdint>
#include <optional>
#include <string>

#include <kiv_package/size.hpp>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

struct SizeTextLimits {
  std::uint64_t rows = 20;  // per level; the rest folded into one row, 0 for all
  std::uint64_t tiles = 10;
};

// A delta with its sign ("+12", "-3", "0"), and its percent as the text shows it ("+1.5%",
// "+<0.1%", "-" when there was nothing before).
std::string size_delta_text(std::int64_t delta);
std::string size_percent_text(const std::optional<double>& percent);

void write_size_text(const kiv_package::SizeTable& table, const SizeTextLimits& limits, OutputBuffer& out);
// The used bytes and the fullest tiles, the end of write_size_text.
void write_size_headroom(const kiv_package::SizeTable& table, const SizeTextLimits& limits, OutputBuffer& out);
void write_size_diff_text(const kiv_package::SizeDiff& diff, const SizeTextLimits& limits, OutputBuffer& out);

// One line per leaf of the hierarchy, every row, after a header line.
void write_size_csv(const kiv_package::SizeTable& table, OutputBuffer& out);
void write_size_diff_csv(const kiv_package::SizeDiff& diff, OutputBuffer& out);

// One JSON object; `diff` is null without a baseline.
void write_size_json(const std::string& package, const kiv_package::SizeTable& table,
                     const kiv_package::SizeDiff* diff, OutputBuffer& out);

}  // namespace kivpkg
