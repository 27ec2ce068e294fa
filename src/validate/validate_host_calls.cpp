// Host calls: invoked at least once, batch ends that split each direction's slices exactly,
// and every slice inside a page of the table.

#include "validate/validation.hpp"

namespace kiv_package {

std::expected<void, PackageError> validate_host_batch_ends(const HostCall& call,
                                                           std::string_view direction,
                                                           std::span<const std::uint32_t> ends,
                                                           std::size_t slice_count) {
  using validation::fail;
  std::size_t previous = 0;
  for (std::uint32_t end32 : ends) {
    const std::size_t end = end32;
    if (end <= previous || end > slice_count) {
      return fail("host call {} has invalid {} batch boundary {}",
                  {std::string_view(call.name), direction, end32});
    }
    previous = end;
  }
  if (previous != slice_count) {
    return fail("host call {} {} batches cover {} of {} slices",
                {std::string_view(call.name), direction, std::uint64_t{previous},
                 std::uint64_t{slice_count}});
  }
  return {};
}

namespace validation {

namespace {

Result check_slices(const HostCall& call, const std::vector<HostSlice>& slices,
                    const HostPageSizes& pages) {
  for (const HostSlice& slice : slices) {
    const auto page = pages.find(slice.page);
    if (page == pages.end()) {
      return fail("host call {} references missing page", {std::string_view(call.name)});
    }
    if (!fits_within(slice.page_offset, slice.size, page->second)) {
      return fail("host call {} exceeds page bounds", {std::string_view(call.name)});
    }
  }
  return {};
}

Result check_call(const HostCall& call, const HostPageSizes& pages) {
  if (call.invocations == 0) {
    return fail("host call {} has no invocations", {std::string_view(call.name)});
  }
  auto inputs = validate_host_batch_ends(call, "input", call.input_batch_ends, call.inputs.size());
  if (!inputs) return inputs;
  auto outputs =
      validate_host_batch_ends(call, "output", call.output_batch_ends, call.outputs.size());
  if (!outputs) return outputs;
  if (auto r = check_slices(call, call.inputs, pages); !r) return r;
  return check_slices(call, call.outputs, pages);
}

}  // namespace

Result check_host_calls(const HostExchange& exchange, const HostPageSizes& pages) {
  for (const HostCall& call : exchange.calls) {
    if (auto r = check_call(call, pages); !r) return r;
  }
  return {};
}

}  // namespace validation

}  // namespace kiv_package
