#include "files/pending_temporaries.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "kiv_package/atomic_file.hpp"

namespace kiv_package::detail {

namespace {

// `.kiv-` + 16 hex digits + `.tmp` and its NUL.
constexpr int kNameSize = 26;

// A slot is free, being filled (invisible to the handler) or published.
enum : int { kFree, kFilling, kPublished };

}  // namespace

struct PendingName {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[kNameSize]{};
  void* block = nullptr;  // the Block holding this slot, for the search hint
};

namespace {

using Slot = PendingName;

// Slots come in blocks linked from a static first one. Blocks are never freed, so a handler
// walking them never meets freed memory, and the walk needs no lock.
struct Block {
  static constexpr int kSlots = 64;
  int index = 0;  // position in the chain
  Slot slots[kSlots];
  std::atomic<Block*> next{nullptr};
};

constinit Block first_block;
// The first block that may have a free slot. A set of files holds all its names until it
// commits; searching from the start each time would make reserving n names cost n².
constinit std::atomic<Block*> search_from{&first_block};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Block*>::is_always_lock_free,
              "the registry is read from signal handlers");

std::uint64_t fresh_bits() noexcept {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  // Without the kernel's randomness (early boot): a counter, the time and the process, enough
  // for names that O_EXCL checks anyway.
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
         static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
}

void fill_name(char* out) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = fresh_bits();
  const char prefix[] = ".kiv-";
  int at = 0;
  for (const char* p = prefix; *p; ++p) out[at++] = *p;
  for (int i = 0; i < 16; ++i, bits >>= 4) out[at++] = kHex[bits & 0xf];
  for (const char* p = ".tmp"; *p; ++p) out[at++] = *p;
  out[at] = '\0';
}

Slot* claim_slot() noexcept {
  Block* block = search_from.load(std::memory_order_acquire);
  while (true) {
    for (Slot& slot : block->slots) {
      if (slot.state.load(std::memory_order_relaxed) != kFree) continue;
      int expected = kFree;
      if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
        slot.block = block;
        return &slot;
      }
    }
    Block* next = block->next.load(std::memory_order_acquire);
    if (!next) {
      auto* fresh = new (std::nothrow) Block;
      if (!fresh) return nullptr;
      // Another thread may have linked a block meanwhile: then use that one and keep ours spare
      // behind it, never freed, as the handler may already see it.
      Block* none = nullptr;
      fresh->index = block->index + 1;
      while (!block->next.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) {
        block = none;
        none = nullptr;
        fresh->index = block->index + 1;
      }
      next = block->next.load(std::memory_order_acquire);
    }
    // This block was full: later searches start after it (a slot freed meanwhile moves the hint
    // back when it is released).
    Block* full = block;
    search_from.compare_exchange_strong(full, next, std::memory_order_acq_rel);
    block = next;
  }
}

}  // namespace

PendingName* reserve_pending_name(int folder) noexcept {
  Slot* slot = claim_slot();
  if (!slot) return nullptr;
  slot->folder = folder;
  fill_name(slot->name);
  slot->state.store(kPublished, std::memory_order_release);
  return slot;
}

void release_pending_name(PendingName* name) noexcept {
  name->state.store(kFree, std::memory_order_release);
  auto* mine = static_cast<Block*>(name->block);
  Block* hint = search_from.load(std::memory_order_acquire);
  while (mine->index < hint->index &&
         !search_from.compare_exchange_weak(hint, mine, std::memory_order_acq_rel)) {
  }
}

const char* name_of(const PendingName* name) noexcept { return name->name; }

}  // namespace kiv_package::detail

namespace kiv_package {

void remove_pending_temporaries() noexcept {
  using namespace detail;
  for (Block* block = &first_block; block; block = block->next.load(std::memory_order_acquire)) {
    for (Slot& slot : block->slots) {
      if (slot.state.load(std::memory_order_acquire) == kPublished) ::unlinkat(slot.folder, slot.name, 0);
    }
  }
}

}  // namespace kiv_package
