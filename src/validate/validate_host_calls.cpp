// Host calls: invoked at least once, batch ends that split each direction's slices exactly,
// and every slice inside a page of the table.

#include "kiv_package/record_path.hpp"
#include "core/checked_sums.hpp"
#include "validate/validation.hpp"

namespace kiv_package {

// Runs the same rule as full validation, but on the batch ends alone: neither the invocations nor
// the slices of the call are looked at. A false result means the sink took a finding and stopped,
// so the optional is filled when it is dereferenced.
std::expected<void, PackageError> validate_host_batch_ends(const HostCall& call,
                                                           std::string_view direction,
                                                           std::span<const std::uint32_t> ends,
                                                           std::size_t slice_count) {
  validation::FirstError first;
  if (validation::check_batch_ends(call, direction, ends, slice_count, first)) return {};
  return std::unexpected(std::move(*first.error()));
}

namespace validation {

namespace {

std::string call_path(const HostCall& call) {
  return named_path("host_exchange.calls", "name", call.name);
}

// Checks each slice against the size of the page it names. When a page index occurs twice in the
// table, the size of its first page is the one that counts.
bool check_slices(const HostCall& call, std::string_view direction,
                  const std::vector<HostSlice>& slices, const HostPageIndex& pages,
                  FindingSink& sink) {
  const std::string_view name = call.name;
  // Any word other than "input" selects the outputs path, so callers must pass exactly the words
  // used in check_call.
  const std::string_view list = direction == "input" ? "inputs" : "outputs";
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const HostSlice& slice = slices[i];
    const auto page = pages.sizes.find(slice.page);
    // Without a page there is no size to compare with, so the bounds rule applies only to slices
    // whose page was found.
    if (page == pages.sizes.end()) {
      if (!sink.error("host-slice-missing-page",
                      child_path(call_path(call), indexed_path(list, i)),
                      invalid("host call {} references missing page", {name}),
                      format_text("{} slice {} of host call {} is on page {}, which the page "
                                  "table lacks",
                                  {direction, std::uint64_t{i}, name, slice.page}))) {
        return false;
      }
    } else if (!detail::fits_within(slice.page_offset, slice.size, page->second)) {
      // A slice may end exactly at the page end: in a page of 4096 bytes, offset 4092 with size 4
      // passes, while size 8 would end at 4100 and is reported.
      if (!sink.error("host-slice-outside-page",
                      child_path(call_path(call), indexed_path(list, i)),
                      invalid("host call {} exceeds page bounds", {name}),
                      format_text("{} slice {} of host call {} at offset {} with size {} passes "
                                  "the end of page {} (size {})",
                                  {direction, std::uint64_t{i}, name, slice.page_offset,
                                   slice.size, slice.page, page->second}))) {
        return false;
      }
    }
  }
  return true;
}

bool check_call(const HostCall& call, const HostPageIndex& pages, FindingSink& sink) {
  const std::string_view name = call.name;
  if (call.invocations == 0 &&
      !sink.error("host-call-no-invocations", call_path(call),
                  invalid("host call {} has no invocations", {name}),
                  format_text("host call {} has invocations 0", {name}))) {
    return false;
  }
  // The chain breaks off only when the sink stops, not on a finding as such. Its order decides
  // which error a sink that keeps the first one ends up with: batch ends of both directions come
  // before the slices of either.
  return check_batch_ends(call, "input", call.input_batch_ends, call.inputs.size(), sink) &&
         check_batch_ends(call, "output", call.output_batch_ends, call.outputs.size(), sink) &&
         check_slices(call, "input", call.inputs, pages, sink) &&
         check_slices(call, "output", call.outputs, pages, sink);
}

}  // namespace

// Each end is the exclusive index of a batch's last slice. With 5 slices, ends {2, 5} make the
// batches 0..1 and 2..4. No ends at all is valid only for a direction without slices.
bool check_batch_ends(const HostCall& call, std::string_view direction,
                      std::span<const std::uint32_t> ends, std::size_t slice_count,
                      FindingSink& sink) {
  const std::string_view name = call.name;
  const auto list = [&] { return std::string(direction) + "_batch_ends"; };
  // Starting at 0 makes the strict comparison below reject a first end of 0, which would be an
  // empty batch.
  std::size_t previous = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::uint32_t end32 = ends[i];
    const std::size_t end = end32;
    if (end <= previous || end > slice_count) {
      // A bad entry is skipped, so the entries after it are judged against the last good one.
      if (!sink.error("host-call-batch-boundary",
                      child_path(call_path(call), indexed_path(list(), i)),
                      invalid("host call {} has invalid {} batch boundary {}",
                              {name, direction, end32}),
                      format_text("{} batch end {} of host call {} is {}, after {} of {} slices",
                                  {direction, std::uint64_t{i}, name, end32,
                                   std::uint64_t{previous}, std::uint64_t{slice_count}}))) {
        return false;
      }
      continue;
    }
    previous = end;
  }
  // `previous` never exceeds `slice_count`, so a difference means slices left over at the end.
  // Ends {2, 7} for 5 slices give two findings: 7 is out of range, and the accepted ends cover
  // only 2 of 5.
  if (previous != slice_count) {
    return sink.error("host-call-batch-cover", child_path(call_path(call), list()),
                      invalid("host call {} {} batches cover {} of {} slices",
                              {name, direction, std::uint64_t{previous},
                               std::uint64_t{slice_count}}),
                      format_text("{} batches of host call {} cover {} of {} slices",
                                  {direction, name, std::uint64_t{previous},
                                   std::uint64_t{slice_count}}));
  }
  return true;
}

bool check_host_calls(const HostExchange& exchange, const HostPageIndex& pages,
                      FindingSink& sink) {
  for (const HostCall& call : exchange.calls) {
    if (!check_call(call, pages, sink)) return false;
  }
  return true;
}

}  // namespace validation

}  // namespace kiv_package
