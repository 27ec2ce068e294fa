#pragma once

// Works through many packages on several threads and reports them in the order given.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivpkg {

// Runs `work(path)` for every path on `jobs` threads and hands each result to
// `print(path, result)` in the order of `paths`, as soon as it and all before it are known.
// Each result is dropped once printed, so memory holds only those waiting for an earlier one.
template <typename Work, typename Print>
void run_in_order(const std::vector<std::string>& paths, unsigned jobs, Work work, Print print) {
  using Result = decltype(work(paths.front()));
  std::vector<std::optional<Result>> results(paths.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next = 0;

  auto worker = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (next == paths.size()) return;
        index = next++;
      }
      // Each read is single-threaded and independent of the others.
      Result result = work(paths[index]);
      {
        std::lock_guard lock(mutex);
        results[index] = std::move(result);
      }
      ready.notify_one();
    }
  };

  std::vector<std::jthread> workers;
  const std::size_t count = std::min<std::size_t>(jobs, paths.size());
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);

  for (std::size_t printed = 0; printed < paths.size(); ++printed) {
    std::optional<Result> result;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return results[printed].has_value(); });
      result = std::move(results[printed]);
      results[printed].reset();
    }
    print(paths[printed], *result);
  }
}

}  // namespace kivpkg
