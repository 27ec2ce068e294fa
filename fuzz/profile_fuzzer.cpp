// Feeds profile_report plans and a buffer made from the fuzz input, and checks its answer against
// a plain reference, then the sums and the text, JSON and traces (both formats) written from it.
//
// Input: byte 0 the number of plans (0 to 7), then per plan a byte whose low bits give its step
// count (0 to 15) and whose steps' kinds and operations come from the following bytes; then a
// mode byte: even, the rest is the buffer as it stands (any size); odd, the rest is turned into a
// buffer of the right size whose counters rise by the input's bytes, with the input choosing
// where a tile stops and where a counter goes back or comes after an unset one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kiv_package/trace.hpp"

namespace {

using namespace kiv_package;

constexpr std::uint64_t kUnset = kProfileCounterUnset;

struct Input {
  std::span<const std::uint8_t> bytes;
  std::uint8_t next() {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes.front();
    bytes = bytes.subspan(1);
    return b;
  }
};

// Whether `bytes` is a protobuf trace's framing throughout: packet after packet, each field 1
// (length-delimited) with a length that fits what is left.
bool whole_packets(std::string_view bytes) {
  while (!bytes.empty()) {
    if (bytes.front() != 0x0a) return false;
    bytes.remove_prefix(1);
    std::uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      if (bytes.empty() || shift > 63) return false;
      const auto b = static_cast<std::uint8_t>(bytes.front());
      bytes.remove_prefix(1);
      length |= std::uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) break;
    }
    if (length > bytes.size()) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "profile_report: %s\n", what);
  std::abort();
}

std::uint64_t read_counter(std::span<const std::byte> buffer, std::size_t index) {
  std::uint64_t value = 0;
  for (int b = 7; b >= 0; --b) value = value << 8 | std::to_integer<std::uint64_t>(buffer[index * 8 + b]);
  return value;
}

// The reference: the rules as the documentation states them, without any care for speed.
std::optional<ProfileReport> reference(const Application& app, std::span<const std::byte> buffer, double clock_hz) {
  std::size_t counters = 0;
  for (const auto& plan : app.profile_tiles) counters += plan.steps.size() + 1;
  if (buffer.size() != counters * 8) return std::nullopt;
  ProfileReport report;
  report.clock = Clock::hertz(clock_hz);
  std::vector<std::uint64_t> set;
  std::size_t at = 0;
  for (const auto& plan : app.profile_tiles) {
    const std::size_t n = plan.steps.size();
    std::vector<std::uint64_t> c;
    for (std::size_t i = 0; i <= n; ++i) c.push_back(read_counter(buffer, at + i));
    at += n + 1;
    for (std::size_t i = 0; i <= n; ++i) {
      if (c[i] == kUnset) continue;
      for (std::size_t j = 0; j < i; ++j) {
        if (c[j] == kUnset) return std::nullopt;
      }
      if (i > 0 && c[i] < c[i - 1]) return std::nullopt;
      set.push_back(c[i]);
    }
    TileProfile tile;
    tile.physical_tile = plan.physical_tile;
    tile.planned_steps = static_cast<std::uint32_t>(n);
    tile.finished = c[n] != kUnset;
    for (std::size_t i = 0; i < n && c[i] != kUnset; ++i) {
      StepSample sample{.local_index = static_cast<std::uint32_t>(i), .start_cycle = c[i], .end_cycle = std::nullopt};
      if (c[i + 1] != kUnset) sample.end_cycle = c[i + 1];
      tile.steps.push_back(sample);
    }
    report.tiles.push_back(std::move(tile));
  }
  if (!set.empty()) {
    report.first_cycle = set.front();
    report.last_cycle = set.front();
    for (std::uint64_t v : set) {
      report.first_cycle = std::min(report.first_cycle, v);
      report.last_cycle = std::max(report.last_cycle, v);
    }
  }
  return report;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  Application app;
  const unsigned plans = in.next() % 8;
  std::size_t counters = 0;
  for (unsigned p = 0; p < plans; ++p) {
    const std::uint8_t head = in.next();
    TileProfilePlan& plan = app.profile_tiles.emplace_back();
    plan.physical_tile = head >> 4;
    const unsigned steps = head % 16;
    for (unsigned s = 0; s < steps; ++s) {
      const std::uint8_t b = in.next();
      ProfileStep step;
      step.local_index = s;
      step.kind = static_cast<ProfileStepKind>(b % 4);
      step.operation = "op" + std::to_string((b >> 2) % 4);
      if (b & 0x80) step.exchange_activities.push_back({ProfileExchangeActivityKind::Send, b % 7u, b % 5u});
      plan.steps.push_back(std::move(step));
    }
    counters += steps + 1;
  }
  const std::uint8_t mode = in.next();
  std::vector<std::byte> buffer;
  if (mode % 2 == 0) {
    for (std::uint8_t b : in.bytes) buffer.push_back(static_cast<std::byte>(b));
  } else {
    std::uint64_t cycle = in.next() % 4 == 0 ? 0xFFFF'FFFF'FFFF'FF00ull : 1000;
    for (std::size_t i = 0; i < counters; ++i) {
      const std::uint8_t b = in.next();
      std::uint64_t value;
      if (b == 0xFF) {
        value = kUnset;
      } else if (b == 0xFE) {
        value = cycle > 0 ? cycle - 1 : 0;
      } else {
        cycle += b % 64;
        value = cycle;
      }
      for (int k = 0; k < 8; ++k) buffer.push_back(static_cast<std::byte>(value >> (8 * k)));
    }
  }
  const double clock_hz = (mode >> 1) % 8 == 7 ? 0.0 : 1e6 * (1 + (mode >> 4));

  const auto report = profile_report(app, buffer, Clock::hertz(clock_hz));
  const auto expected = clock_hz > 0 ? reference(app, buffer, clock_hz) : std::nullopt;
  if (report.has_value() != expected.has_value()) fail("accepts what the reference refuses, or the other way");
  if (!report) {
    if (report.error().kind() != PackageError::Kind::Argument) fail("an error other than Argument");
    return 0;
  }
  if (*report != *expected) fail("differs from the reference");

  // A tile's steps follow one another, so its kinds add up to its busy cycles, and the operations
  // of all tiles to all busy cycles. Counters from the input reach 2^64, so sums over several
  // tiles stop at the largest number, as operation_cycles' sums do.
  const auto add = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  std::uint64_t busy = 0, by_kind = 0, by_operation = 0;
  for (std::size_t t = 0; t < report->tiles.size(); ++t) {
    const std::uint64_t tile_busy = busy_cycles(report->tiles[t]);
    std::uint64_t tile_kinds = 0;
    const auto kinds = step_kind_cycles(app.profile_tiles[t], report->tiles[t]);
    if (!kinds) fail("a plan and its own tile's profile refused");
    for (std::uint64_t c : *kinds) tile_kinds += c;
    if (tile_kinds != tile_busy) fail("step kinds do not add up to the busy cycles");
    busy = add(busy, tile_busy);
    by_kind = add(by_kind, tile_kinds);
  }
  for (const OperationCycles& o : operation_cycles(app, *report)) by_operation = add(by_operation, o.cycles);
  if (by_operation != busy || by_kind != busy) fail("operations do not add up to the busy cycles");
  const RunTotals totals = run_totals(app, *report);
  if (totals.measured != CycleTotal{busy, busy == UINT64_MAX}) fail("the run's total is not the busy cycles");

  std::ostringstream text;
  {
    kivpkg::OutputBuffer out(text);
    kivpkg::write_profile_text(app, *report, 3, out);
    kivpkg::write_profile_json(app, *report, out);
  }
  std::ostringstream trace;
  kiv_package::write_trace(app, {.samples = &*report}, kiv_package::TraceFormat::Json, trace);
  std::ostringstream protobuf;
  kiv_package::write_trace(app, {.samples = &*report}, kiv_package::TraceFormat::Perfetto, protobuf);
  if (!whole_packets(protobuf.view())) fail("a protobuf trace that is not a stream of whole packets");
  return 0;
}
