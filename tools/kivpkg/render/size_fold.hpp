#pragma once

// The rows of a size table or diff as they are shown: at most so many siblings a level, the
// rest folded into one row. The text and the report fold alike.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivpkg {

// Visits the rows [begin, end) that are siblings at `depth` and their children, at most `limit`
// siblings a level (0 for all); the rest of each level is handed to `others` with its depth.
template <typename Row, typename Line, typename Others>
void fold_rows(const std::vector<Row>& rows, std::size_t begin, std::size_t end, std::size_t depth,
               std::uint64_t limit, const Line& line, const Others& others) {
  std::uint64_t shown_siblings = 0;
  std::vector<const Row*> folded;
  for (std::size_t i = begin; i < end;) {
    std::size_t next = i + 1;
    while (next < end && rows[next].path.size() > depth + 1) ++next;
    if (limit == 0 || shown_siblings < limit) {
      ++shown_siblings;
      line(rows[i]);
      fold_rows(rows, i + 1, next, depth + 1, limit, line, others);
    } else {
      folded.push_back(&rows[i]);
    }
    i = next;
  }
  if (!folded.empty()) others(depth, folded);
}

}  // namespace kivpkg
