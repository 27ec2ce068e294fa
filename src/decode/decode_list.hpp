#pragma once

// How every decoder walks a list of the message: charge it against the read's budget, reserve
// once, then fill one record per element in wire order, in place (moving records with three
// strings and two lists out of a result and into their vector is a measurable share of a read).

#include <expected>
#include <type_traits>
#include <vector>

#include "core/capnp_boundary.hpp"
#include "decode/decoders.hpp"

namespace kiv_package::detail {

using Filled = std::expected<void, PackageError>;

// Appends one record per element of `list` to `into`, each filled by `fill(element, record)`,
// which returns nothing when it cannot fail and a `Filled` when it can. The first element that
// fails ends the walk.
template <typename List, typename Record, typename Fill>
Filled read_list(List list, ElementBudget& budget, std::vector<Record>& into, Fill&& fill) {
  if (auto charged = budget.charge(list); !charged) return charged;
  into.reserve(into.size() + list.size());
  for (auto element : list) {
    if constexpr (std::is_void_v<decltype(fill(element, into.emplace_back()))>) {
      fill(element, into.emplace_back());
    } else {
      if (auto filled = fill(element, into.emplace_back()); !filled) return filled;
    }
  }
  return {};
}

// A whole section decoder: the list's records, or the first error, reader exceptions included.
template <typename Record, typename List, typename Fill>
std::expected<std::vector<Record>, PackageError> decode_list(List list, ElementBudget& budget,
                                                             Fill&& fill) {
  return capnp_guard([&]() -> std::expected<std::vector<Record>, PackageError> {
    std::vector<Record> records;
    if (auto read = read_list(list, budget, records, fill); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return records;
  });
}

// Copies a list of 32-bit numbers, charged against the budget.
Filled copy_numbers(capnp::List<std::uint32_t>::Reader list, ElementBudget& budget,
                    std::vector<std::uint32_t>& into);

}  // namespace kiv_package::detail
