#pragma once

// Works through many packages on several threads (validate, lint) while each writes its text as
// it goes, and keeps the text in the order of the packages. The package first in order writes
// straight to the output; the others hold their text until they are first. A worker whose held
// text passes a few MiB waits until its package is first, and no worker starts a package far
// ahead of the first, so memory stays bounded however much one package writes.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivpkg {

class OrderedText {
 public:
  OrderedText(std::ostream& out, std::size_t count) : out_(out), held_(count) {}

  // One package's text, written by one worker.
  class Writer {
   public:
    Writer(OrderedText& text, std::size_t index) : text_(text), index_(index) {}
    void write(std::string_view part) {
      chunk_ += part;
      if (chunk_.size() >= kChunk) flush();
    }

   private:
    friend class OrderedText;
    static constexpr std::size_t kChunk = 64 * 1024;
    void flush() {
      text_.put(index_, chunk_);
      chunk_.clear();
    }
    OrderedText& text_;
    std::size_t index_;
    std::string chunk_;
  };

  // Runs `work(path, writer)` for every path on `jobs` threads.
  template <typename Work>
  void run(const std::vector<std::string>& paths, unsigned jobs, Work work) {
    std::size_t next = 0;
    const std::size_t ahead = std::max<std::size_t>(2 * std::size_t{jobs}, 2);
    auto worker = [&] {
      for (;;) {
        std::size_t index;
        {
          std::unique_lock lock(mutex_);
          moved_.wait(lock, [&] { return next == paths.size() || next < first_ + ahead; });
          if (next == paths.size()) return;
          index = next++;
        }
        Writer writer(*this, index);
        work(paths[index], writer);
        writer.flush();
        finish(index);
      }
    };
    std::vector<std::jthread> workers;
    const std::size_t count = std::min<std::size_t>(jobs, paths.size());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  }

 private:
  static constexpr std::size_t kHeldMost = 4 * 1024 * 1024;

  struct Held {
    std::string text;
    bool done = false;
  };

  void put(std::size_t index, std::string_view part) {
    std::unique_lock lock(mutex_);
    Held& held = held_[index];
    if (index != first_) {
      held.text += part;
      if (held.text.size() < kHeldMost) return;
      moved_.wait(lock, [&] { return index == first_; });
      write_held(held);
      return;
    }
    write_held(held);
    out_ << part;
  }

  void finish(std::size_t index) {
    std::lock_guard lock(mutex_);
    held_[index].done = true;
    while (first_ < held_.size()) {
      write_held(held_[first_]);
      if (!held_[first_].done) break;
      ++first_;
    }
    moved_.notify_all();
  }

  // Caller holds the lock and its package is first.
  void write_held(Held& held) {
    out_ << held.text;
    std::string().swap(held.text);
  }

  std::ostream& out_;
  std::vector<Held> held_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::size_t first_ = 0;  // the first package whose text is not all written
};

}  // namespace kivpkg
