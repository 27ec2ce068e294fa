#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "kiv_package/fields.hpp"
#include "kiv_package/profile_totals.hpp"
#include "kiv_package/timeline.hpp"

namespace kiv_package {

namespace {

// One tile's events. Activities that nest (inside their step, and inside or apart from each
// other) stay on the tile's track; one that overlaps another without nesting goes to the first
// extra track free at its start.
class TileWalk {
 public:
  TileWalk(TimelineVisitor& visitor, const TimelineClock& clock, bool measured, TimelineCounts& counts)
      : visitor_(visitor), clock_(clock), counts_(counts) {
    for (std::size_t k = 0; k < names_.size(); ++k) {
      const std::string_view kind = enum_name(static_cast<ProfileExchangeActivityKind>(k));
      names_[k] = measured ? std::string(kind) + " (planned)" : std::string(kind);
    }
  }

  void begin(const TimelineTile& tile) {
    tile_ = tile;
    free_ = {};
    named_ = 0;
    visitor_.tile(tile);
  }

  // The step from cycle `start` to `end` (an unfinished one lasts to the run's end), then its
  // activities at their planned offsets, kept inside the step.
  void step(const ProfileStep& step, std::uint64_t start, std::uint64_t end, bool unfinished) {
    const TimelineSpan span{start, end, clock_.ticks(start), clock_.ticks(end)};
    visitor_.step({tile_.physical_tile, &step, span, unfinished});
    ++counts_.events;
    if (unfinished) ++counts_.unfinished_steps;
    if (span.instant()) ++counts_.instant_steps;

    const std::uint64_t length = end - start;
    spans_.clear();
    for (std::uint32_t i = 0; i < step.exchange_activities.size(); ++i) {
      const ProfileExchangeActivity& activity = step.exchange_activities[i];
      if (activity.end_cycle < activity.start_cycle) ++counts_.backward_activities;
      // Cut at the step's end in cycles, and rounded by the same clock, so never past it.
      const std::uint64_t offset = std::min<std::uint64_t>(activity.start_cycle, length);
      const std::uint64_t lasts = std::min<std::uint64_t>(activity_cycles(activity), length - offset);
      const std::uint64_t from = start + offset, to = from + lasts;
      spans_.push_back({{from, to, clock_.ticks(from), clock_.ticks(to)}, i});
    }
    // Earliest first; of two starting together the longer first, as it holds the other.
    std::ranges::sort(spans_, [](const Indexed& a, const Indexed& b) {
      const TimelineSpan &x = a.span, &y = b.span;
      return x.from_tick != y.from_tick ? x.from_tick < y.from_tick
             : x.to_tick != y.to_tick   ? x.to_tick > y.to_tick
                                        : a.index < b.index;
    });
    open_.assign(1, {span.to_tick, step.operation});
    for (const Indexed& indexed : spans_) {
      std::uint32_t lane = 0;
      const std::string_view name = activity_name(step.exchange_activities[indexed.index]);
      if (!indexed.span.instant()) {
        while (open_.back().end <= indexed.span.from_tick) open_.pop_back();  // the step never ends first
        if (nests(indexed.span, name)) {
          open_.push_back({indexed.span.to_tick, name});
        } else {
          lane = extra_lane(indexed.span);
        }
      }
      visitor_.activity({tile_.physical_tile, &step, indexed.index, lane, name, indexed.span});
      ++counts_.events;
    }
  }

  void stopped(std::uint64_t at, std::optional<std::uint32_t> step) {
    visitor_.stopped({tile_.physical_tile, step, at, clock_.ticks(at)});
  }

 private:
  struct Indexed {
    TimelineSpan span;
    std::uint32_t index;  // in the step's activities
  };
  struct Open {
    std::uint64_t end;
    std::string_view name;
  };

  std::string_view activity_name(const ProfileExchangeActivity& activity) const {
    const auto kind = static_cast<std::size_t>(activity.kind);
    return kind < names_.size() ? std::string_view(names_[kind]) : std::string_view();
  }

  // Whether `span` nests in the slice open on top of the tile's track. Speedscope, meeting two
  // ends of one name at one time, may close the outer slice first and warn; so a slice that
  // would end with an open one of its name goes to an extra track. The open slices ending with
  // it are on top of the stack and of distinct names, so at most four are looked at.
  bool nests(const TimelineSpan& span, std::string_view name) const {
    if (span.to_tick > open_.back().end) return false;
    for (auto o = open_.rbegin(); o != open_.rend() && o->end == span.to_tick; ++o) {
      if (o->name == name) return false;
    }
    return true;
  }

  std::uint32_t extra_lane(const TimelineSpan& span) {
    std::uint32_t lane = 0;
    if (!free_.empty() && free_.top().first <= span.from_tick) {
      lane = free_.top().second;
      free_.pop();
    } else {
      lane = ++named_;
      ++counts_.activity_lanes;
      const bool first = lane > lanes_;
      lanes_ = std::max(lanes_, lane);
      visitor_.lane({tile_.physical_tile, tile_.plan, lane, first});
    }
    free_.emplace(span.to_tick, lane);
    return lane;
  }

  TimelineVisitor& visitor_;
  const TimelineClock& clock_;
  TimelineCounts& counts_;
  TimelineTile tile_;
  std::vector<Indexed> spans_;
  std::vector<Open> open_;  // the slices open on the tile's track, the step first
  // Activity names by kind; a run measures steps only, so its activities are marked planned.
  std::array<std::string, 3> names_;
  // Extra tracks of this tile by the tick they are free from, earliest first.
  using Free = std::pair<std::uint64_t, std::uint32_t>;
  std::priority_queue<Free, std::vector<Free>, std::greater<>> free_;
  std::uint32_t named_ = 0;  // extra tracks of this tile
  std::uint32_t lanes_ = 0;  // the most extra tracks of any tile so far
};

std::optional<double> clock_of(const TimelineOptions& options) {
  if (options.samples != nullptr) return options.samples->clock.hz() / 1e6;
  return options.clock_mhz;
}

}  // namespace

Timeline::Timeline(const Application& app, const TimelineOptions& options)
    : app_(app), samples_(options.samples), clock_(clock_of(options), latest_timeline_time(app, options)) {}

TimelineCounts Timeline::visit(TimelineVisitor& visitor) const {
  TimelineCounts counts;
  TileWalk walk(visitor, clock_, measured(), counts);
  for (std::size_t t = 0; t < app_.profile_tiles.size(); ++t) {
    const TileProfilePlan& plan = app_.profile_tiles[t];
    if (samples_ == nullptr) {
      walk.begin({plan.physical_tile, t, TimelineTileState::Planned});
      std::uint64_t cursor = 0;
      for (const ProfileStep& step : plan.steps) {
        const std::uint64_t cycles = timeline_step_cycles(step);
        walk.step(step, cursor, cursor + cycles, false);
        cursor += cycles;
      }
      continue;
    }
    const TileProfile* run = t < samples_->tiles.size() ? &samples_->tiles[t] : nullptr;
    const TimelineTileState state = run == nullptr || run->finished ? TimelineTileState::Finished
                                    : run->steps.empty()            ? TimelineTileState::NeverStarted
                                                                    : TimelineTileState::DidNotFinish;
    walk.begin({plan.physical_tile, t, state});
    if (run == nullptr) continue;
    const std::uint64_t first = samples_->first_cycle;
    for (const StepSample& sample : run->steps) {
      if (sample.local_index >= plan.steps.size()) continue;
      walk.step(plan.steps[sample.local_index], sample.start_cycle - first,
                sample.end_cycle.value_or(samples_->last_cycle) - first, !sample.end_cycle);
    }
    if (state == TimelineTileState::NeverStarted) {
      walk.stopped(0, std::nullopt);
    } else if (state == TimelineTileState::DidNotFinish) {
      const StepSample& last = run->steps.back();
      walk.stopped(last.start_cycle - first, last.local_index);
    }
  }
  return counts;
}

std::string timeline_tile_name(const TimelineTile& tile) {
  std::string name = "tile " + std::to_string(tile.physical_tile);
  if (tile.state == TimelineTileState::DidNotFinish) name += " (did not finish)";
  if (tile.state == TimelineTileState::NeverStarted) name += " (never started)";
  return name;
}

}  // namespace kiv_package
