#pragma once

#include <cstdint>

#include "kiv_package/profile_report.hpp"
#include "core/checked_sums.hpp"

namespace kiv_package::profiles {

// Once capped, a total stays capped: the true figure is past 2^64 - 1 whatever is added.
inline void add_to(CycleTotal& total, std::uint64_t cycles) {
  total.cycles = detail::saturating_add(total.cycles, cycles);
  total.capped = total.capped || total.cycles == ~std::uint64_t{0};
}
inline void add_to(CycleTotal& total, const CycleTotal& part) {
  add_to(total, part.cycles);
  total.capped = total.capped || part.capped;
}

}  // namespace kiv_package::profiles
