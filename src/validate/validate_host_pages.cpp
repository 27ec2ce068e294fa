// Host page table and startup protocol: page indexes unique, every attached page present, and
// (when the device can call the host at all) the command word wholly inside its page.

#include "validate/validation.hpp"

namespace kiv_package::validation {

std::expected<HostPageSizes, PackageError> check_host_page_table(const HostExchange& exchange) {
  HostPageSizes pages;
  pages.reserve(exchange.pages.size());
  for (const HostPage& page : exchange.pages) {
    if (!pages.emplace(page.index, page.size).second) return fail("invalid host page table");
  }
  for (std::uint32_t index : exchange.attach_order) {
    if (!pages.contains(index)) return fail("invalid host page table");
  }
  return pages;
}

Result check_host_startup(const HostExchange& exchange, const HostPageSizes& pages) {
  // Without host calls the command word is never written, so where it would be is moot.
  if (exchange.calls.empty()) return {};
  constexpr std::uint64_t kCommandWordSize = 4;
  const auto page = pages.find(exchange.command_page);
  if (page == pages.end() ||
      !fits_within(exchange.command_offset, kCommandWordSize, page->second)) {
    return fail("invalid host startup protocol");
  }
  return {};
}

}  // namespace kiv_package::validation
