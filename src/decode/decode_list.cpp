/*
 * Charges a number list before reserving memory, so a refused list leaves the vector untouched.
 */
#include "decode/decode_list.hpp"

namespace kiv_package::detail {

Filled copy_numbers(capnp::List<std::uint32_t>::Reader list, ElementBudget& budget,
                    std::vector<std::uint32_t>& into) {
  // Widened first so that the product cannot wrap in 32 bits.
  if (auto charged = budget.charge_bytes(4 * std::uint64_t{list.size()}); !charged) return charged;
  into.reserve(list.size());
  for (std::uint32_t value : list) into.push_back(value);
  return {};
}

}  // namespace kiv_package::detail
