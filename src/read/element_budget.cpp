#include "kiv_package/decoders.hpp"

#include "decode/decode_list.hpp"

namespace kiv_package {

std::expected<void, PackageError> ElementBudget::charge_zero_sized(std::uint64_t elements) {
  // Checked before subtracting, since the unsigned remainder would wrap; a refused charge leaves
  // it unchanged.
  if (elements > remaining_) {
    return std::unexpected(CapnpError{
        kj::Exception::Type::FAILED,
        "message declares more list elements than it holds: a list of " +
            std::to_string(elements) + " zero-sized elements"});
  }
  remaining_ -= elements;
  return {};
}

std::expected<void, PackageError> ElementBudget::refuse_words() {
  return std::unexpected(CapnpError{kj::Exception::Type::FAILED,
                                    "message refers to more data than it holds"});
}

namespace detail {

Filled copy_numbers(capnp::List<std::uint32_t>::Reader list, ElementBudget& budget,
                    std::vector<std::uint32_t>& into) {
  if (auto charged = budget.charge_bytes(4 * std::uint64_t{list.size()}); !charged) return charged;
  into.reserve(list.size());
  for (std::uint32_t value : list) into.push_back(value);
  return {};
}

}  // namespace detail

}  // namespace kiv_package
