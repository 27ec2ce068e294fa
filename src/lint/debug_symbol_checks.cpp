// Debug symbols that repeat an address or a name. Symbols carry no tile and hold on every tile,
// so two of them share an address or a name wherever in the package they are. Symbols are
// sorted by the key once (a package may have millions), and each that repeats an earlier one is
// one finding naming the first with that key: findings grow with the symbols, never the pairs.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message_text.hpp"
#include "kiv_package/record_path.hpp"
#include "lint/lint_checks.hpp"

namespace kiv_package::lint_checks {

namespace {

using detail::format_text;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// For each symbol, the first in package order with the same key, or kNone for one that is
// first itself or that `counts` leaves out.
template <typename Key, typename Counts>
std::vector<std::size_t> earlier_with_same(const std::vector<DebugSymbol>& symbols, Key key,
                                           Counts counts) {
  std::vector<std::size_t> order;
  order.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (counts(symbols[i])) order.push_back(i);
  }
  // Stable: within one key, package order, so the first of each run is the earliest symbol.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return key(symbols[a]) < key(symbols[b]);
  });
  std::vector<std::size_t> earlier(symbols.size(), kNone);
  std::size_t first = kNone;
  for (const std::size_t i : order) {
    if (first != kNone && key(symbols[i]) == key(symbols[first])) {
      earlier[i] = first;
    } else {
      first = i;
    }
  }
  return earlier;
}

// One finding of `rule` per symbol whose key an earlier symbol has, its text `describe(symbol,
// first)`.
template <typename Key, typename Counts, typename Describe>
bool report_repeats(const std::vector<DebugSymbol>& symbols, std::string_view rule, Key key,
                    Counts counts, Describe describe, FindingSink& sink) {
  const std::vector<std::size_t> earlier = earlier_with_same(symbols, key, counts);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (earlier[i] != kNone && !sink.warning_of(rule, [&] {
          return std::pair{indexed_path("debug_symbols", i), describe(i, earlier[i])};
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool check_debug_symbols(const Application& app, FindingSink& sink) {
  const std::vector<DebugSymbol>& symbols = app.debug_symbols;
  return report_repeats(
             symbols, "debug-symbol-duplicate-address",
             [](const DebugSymbol& s) -> const std::uint32_t& { return s.address; },
             [](const DebugSymbol&) { return true; },
             [&](std::size_t i, std::size_t first) {
               return format_text("debug symbol {} {} has address 0x{:x}, like debug symbol {} {}",
                                  {std::uint64_t{i}, std::string_view(quote_debug(symbols[i].name)),
                                   symbols[i].address, std::uint64_t{first},
                                   std::string_view(quote_debug(symbols[first].name))});
             },
             sink) &&
         // An empty name is an error of its own, not a name to share.
         report_repeats(
             symbols, "debug-symbol-duplicate-name",
             [](const DebugSymbol& s) -> const std::string& { return s.name; },
             [](const DebugSymbol& s) { return !s.name.empty(); },
             [&](std::size_t i, std::size_t first) {
               return format_text("debug symbol {} at 0x{:x} has name {}, like debug symbol {} at "
                                  "0x{:x}",
                                  {std::uint64_t{i}, symbols[i].address,
                                   std::string_view(quote_debug(symbols[i].name)),
                                   std::uint64_t{first}, symbols[first].address});
             },
             sink);
}

}  // namespace kiv_package::lint_checks
