// Debug symbols that repeat an address or a name. Symbols carry no tile and hold on every tile,
// so two of them share an address or a name wherever in the package they are. Symbols are
// sorted by the key once (a package may have millions), and each that repeats an earlier one is
// one finding naming the first with that key: findings grow with the symbols, never the pairs.

#include <algorithm>
#include <cstddef>
#include <string>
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

}  // namespace

bool check_debug_symbols(const Application& app, FindingSink& sink) {
  const std::vector<DebugSymbol>& symbols = app.debug_symbols;
  {
    const std::vector<std::size_t> earlier = earlier_with_same(
        symbols, [](const DebugSymbol& s) -> const std::uint32_t& { return s.address; },
        [](const DebugSymbol&) { return true; });
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (earlier[i] == kNone) continue;
      if (!sink.warning_of("debug-symbol-duplicate-address", [&] {
            const DebugSymbol& first = symbols[earlier[i]];
            return std::pair{indexed_path("debug_symbols", i),
                             format_text("debug symbol {} {} has address 0x{:x}, like debug "
                                         "symbol {} {}",
                                         {std::uint64_t{i},
                                          std::string_view(quote_debug(symbols[i].name)),
                                          symbols[i].address, std::uint64_t{earlier[i]},
                                          std::string_view(quote_debug(first.name))})};
          })) {
        return false;
      }
    }
  }
  // An empty name is an error of its own, not a name to share.
  const std::vector<std::size_t> earlier = earlier_with_same(
      symbols, [](const DebugSymbol& s) -> const std::string& { return s.name; },
      [](const DebugSymbol& s) { return !s.name.empty(); });
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (earlier[i] == kNone) continue;
    if (!sink.warning_of("debug-symbol-duplicate-name", [&] {
          const DebugSymbol& first = symbols[earlier[i]];
          return std::pair{indexed_path("debug_symbols", i),
                           format_text("debug symbol {} at 0x{:x} has name {}, like debug symbol "
                                       "{} at 0x{:x}",
                                       {std::uint64_t{i}, symbols[i].address,
                                        std::string_view(quote_debug(symbols[i].name)),
                                        std::uint64_t{earlier[i]}, first.address})};
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace kiv_package::lint_checks
