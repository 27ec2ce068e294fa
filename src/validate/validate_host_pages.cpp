// Host page table and startup protocol: page indexes unique, every attached page present, and
// (when the device can call the host at all) the command word wholly inside its page.

#include "kiv_package/record_path.hpp"
#include "core/checked_sums.hpp"
#include "validate/validation.hpp"

namespace kiv_package::validation {

// Reports nothing itself; check_host_page_table turns the repeats into findings later. That way
// the startup and call rules can look up pages even when the table has duplicates.
HostPageIndex index_host_pages(const HostExchange& exchange) {
  HostPageIndex index;
  index.sizes.reserve(exchange.pages.size());
  for (std::size_t i = 0; i < exchange.pages.size(); ++i) {
    const HostPage& page = exchange.pages[i];
    // emplace leaves an existing entry alone. Pages with index 3 and size 4096, then index 3 and
    // size 8192, leave 3 mapped to 4096 and position 1 in `repeats`.
    if (!index.sizes.emplace(page.index, page.size).second) index.repeats.push_back(i);
  }
  return index;
}

// `pages` must have been built from this same exchange, because its repeats are used as positions
// in `exchange.pages`.
bool check_host_page_table(const HostExchange& exchange, const HostPageIndex& pages,
                           FindingSink& sink) {
  constexpr std::string_view kMessage = "invalid host page table";
  for (std::size_t i : pages.repeats) {
    if (!sink.error("host-page-duplicate", indexed_path("host_exchange.pages", i),
                    invalid(kMessage),
                    format_text("host page {} has index {}, like an earlier page",
                                {std::uint64_t{i}, exchange.pages[i].index}))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < exchange.attach_order.size(); ++i) {
    const std::uint32_t index = exchange.attach_order[i];
    // Presence is all that matters here, so an index that several pages share still counts as
    // present.
    if (!pages.sizes.contains(index) &&
        !sink.error("host-attach-missing-page", indexed_path("host_exchange.attach_order", i),
                    invalid(kMessage),
                    format_text("attach_order entry {} names page {}, which the page table lacks",
                                {std::uint64_t{i}, index}))) {
      return false;
    }
  }
  return true;
}

// At most one finding comes from here: if the command page is missing, there is no size to hold
// the command word against, so the function ends with the sink's answer.
bool check_host_startup(const HostExchange& exchange, const HostPageIndex& pages,
                        FindingSink& sink) {
  // Without host calls the command word is never written, so where it would be is moot.
  if (exchange.calls.empty()) return true;
  constexpr std::string_view kMessage = "invalid host startup protocol";
  constexpr std::uint64_t kCommandWordSize = 4;
  const auto page = pages.sizes.find(exchange.command_page);
  if (page == pages.sizes.end()) {
    return sink.error("host-command-page-missing", "host_exchange.command_page",
                      invalid(kMessage),
                      format_text("command_page {} is not in the page table",
                                  {exchange.command_page}));
  }
  // All 4 bytes must fit, not just the first: in a page of 4096 bytes the last accepted offset is
  // 4092, and a page smaller than 4 bytes accepts none.
  if (!detail::fits_within(exchange.command_offset, kCommandWordSize, page->second)) {
    return sink.error("host-command-word-outside-page", "host_exchange.command_offset",
                      invalid(kMessage),
                      format_text("the command word at offset {} needs 4 bytes, page {} has {}",
                                  {exchange.command_offset, exchange.command_page,
                                   page->second}));
  }
  return true;
}

}  // namespace kiv_package::validation
