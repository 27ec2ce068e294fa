// Installing and removing the diagnostics subscriber while other threads deliver events.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kiv_package/diagnostics.hpp"

namespace kiv_package::testing {
namespace {

using namespace std::chrono_literals;
using diagnostics::Level;

void emit_info() { diagnostics::emit(Level::Info, "kiv_package", "event"); }

// Holds its first delivery until released, noting the order in which things happen.
class HeldSubscriber final : public diagnostics::Subscriber {
 public:
  Level max_level() const override { return Level::Info; }
  void on_event(const diagnostics::Event&) override {
    if (held.exchange(true)) return;
    entered.set_value();
    release.get_future().wait();
    finished_at = clock.fetch_add(1);
  }

  std::atomic<bool> held{false};
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<int> clock{0};
  int finished_at = -1;
};

TEST(Diagnostics, RemovingASubscriberWaitsForADeliveryInProgress) {
  auto subscriber = std::make_unique<HeldSubscriber>();
  auto entered = subscriber->entered.get_future();
  diagnostics::Subscriber* previous = diagnostics::set_subscriber(subscriber.get());
  std::thread reader(emit_info);
  entered.wait();

  std::atomic<int> removed_at{-1};
  std::thread remover([&] {
    diagnostics::set_subscriber(previous);
    removed_at = subscriber->clock.fetch_add(1);
  });
  // Gives a remover that does not wait the time to return before the delivery ends.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(removed_at.load(), -1);
  subscriber->release.set_value();
  remover.join();
  reader.join();
  EXPECT_EQ(subscriber->finished_at, 0);
  EXPECT_EQ(removed_at.load(), 1);
  // Safe now: nothing can still be delivering to it.
  subscriber.reset();
  emit_info();
}

TEST(Diagnostics, EventsAfterTheSwapGoToTheNewSubscriberWithoutWaiting) {
  struct Counting final : diagnostics::Subscriber {
    Level max_level() const override { return Level::Info; }
    void on_event(const diagnostics::Event&) override { ++events; }
    std::atomic<int> events{0};
  };
  auto held = std::make_unique<HeldSubscriber>();
  auto entered = held->entered.get_future();
  diagnostics::Subscriber* previous = diagnostics::set_subscriber(held.get());
  std::thread reader(emit_info);
  entered.wait();

  Counting counting;
  std::thread installer([&] { diagnostics::set_subscriber(&counting); });
  // The new subscriber gets events while the old delivery still runs.
  while (counting.events.load() == 0) {
    emit_info();
    std::this_thread::yield();
  }
  held->release.set_value();
  installer.join();
  reader.join();
  EXPECT_EQ(diagnostics::set_subscriber(previous), &counting);
}

TEST(Diagnostics, ASubscriberMayRemoveItselfFromItsOwnEvent) {
  struct OneShot final : diagnostics::Subscriber {
    Level max_level() const override { return Level::Info; }
    void on_event(const diagnostics::Event&) override {
      ++events;
      diagnostics::set_subscriber(previous);
    }
    diagnostics::Subscriber* previous = nullptr;
    int events = 0;
  };
  OneShot one_shot;
  one_shot.previous = diagnostics::set_subscriber(&one_shot);
  emit_info();
  emit_info();
  EXPECT_EQ(one_shot.events, 1);
}

}  // namespace
}  // namespace kiv_package::testing
