// Lists of elements with neither data nor pointers cost one word of the message however many
// elements they declare. Every decoder charges them against a budget the size of the message,
// so a file of a few hundred bytes cannot demand gigabytes of records.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

constexpr std::uint32_t kHuge = 1u << 28;
constexpr const char* kGuard = "message declares more list elements than it holds";

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Each row plants a list of 2^28 zero-sized elements somewhere in an otherwise valid package.
TEST(ZeroSizedLists, FailFastWithBoundedMemoryThroughRead) {
  struct Case {
    const char* name;
    std::function<void(wire::Application::Builder)> plant;
  };
  const Case cases[] = {
      {"tiles", [](auto root) { any(root).getPointerSection()[2].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"segments",
       [](auto root) { any(root.getTiles()[0]).getPointerSection()[0].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"bindings", [](auto root) { any(root).getPointerSection()[3].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"region slices",
       [](auto root) {
         auto binding = root.initWeights(1)[0];
         binding.setName("w");
         any(binding).getPointerSection()[3].initAsListOfAnyStruct(0, 0, kHuge);
       }},
      {"host pages",
       [](auto root) { any(root.initHostExchange()).getPointerSection()[0].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"host calls",
       [](auto root) { any(root.initHostExchange()).getPointerSection()[2].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"host slices",
       [](auto root) {
         auto call = root.initHostExchange().initCalls(1)[0];
         any(call).getPointerSection()[2].initAsListOfAnyStruct(0, 0, kHuge);
       }},
      {"entry points", [](auto root) { any(root).getPointerSection()[7].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"config writes", [](auto root) { any(root).getPointerSection()[8].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"profile plans", [](auto root) { any(root).getPointerSection()[9].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"profile steps",
       [](auto root) {
         any(root.initProfileTiles(1)[0]).getPointerSection()[0].initAsListOfAnyStruct(0, 0, kHuge);
       }},
      {"step metadata",
       [](auto root) {
         auto step = root.initProfileTiles(1)[0].initSteps(1)[0];
         any(step).getPointerSection()[2].initAsListOfAnyStruct(0, 0, kHuge);
       }},
      {"step activities",
       [](auto root) {
         auto step = root.initProfileTiles(1)[0].initSteps(1)[0];
         any(step).getPointerSection()[3].initAsListOfAnyStruct(0, 0, kHuge);
       }},
      {"debug symbols", [](auto root) { any(root).getPointerSection()[10].initAsListOfAnyStruct(0, 0, kHuge); }},
      {"debug regions", [](auto root) { any(root).getPointerSection()[11].initAsListOfAnyStruct(0, 0, kHuge); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    c.plant(root);
    const Bytes bytes = frame(message);
    EXPECT_LT(bytes.size(), 1024u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(contains(read_error(bytes), kGuard));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // A record per declared element would have needed gigabytes; nothing near that was touched.
  EXPECT_LT(peak_rss_kib(), 256 * 1024) << "peak resident set in KiB";
  std::printf("peak resident set after the zero-sized cases: %ld KiB\n", peak_rss_kib());
}

// The budget is shared by the whole read: many small zero-sized lists add up.
TEST(ZeroSizedLists, BudgetIsTheMessageSizeInWords) {
  capnp::MallocMessageBuilder message;
  auto bindings = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::Binding>>(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    any(bindings[i]).getPointerSection()[3].initAsListOfAnyStruct(0, 0, 10);
  }
  OpenedMessage opened(message);
  auto list = opened.root<capnp::List<wire::Binding>>();
  {
    ElementBudget budget(3 * 4 + 30);  // the bindings' own words, then the slices: exactly enough
    auto decoded = read_bindings(list, budget);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ((*decoded)[2].slices.size(), 10u);  // zero-sized slices decode as default slices
  }
  {
    ElementBudget budget(3 * 4 + 29);
    EXPECT_TRUE(contains(error_of(read_bindings(list, budget)), kGuard));
  }
  {
    // Lists of real elements cost the words they occupy, whatever points at them.
    capnp::MallocMessageBuilder real;
    real.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::Binding>>(100);
    OpenedMessage opened_real(real);
    ElementBudget enough(100 * 4);
    EXPECT_TRUE(read_bindings(opened_real.root<capnp::List<wire::Binding>>(), enough));
    ElementBudget short_by_one(100 * 4 - 1);
    EXPECT_TRUE(contains(
        error_of(read_bindings(opened_real.root<capnp::List<wire::Binding>>(), short_by_one)),
        "message refers to more data than it holds"));
  }
}

// A void list is also a list of zero-sized structs to the reader.
TEST(ZeroSizedLists, VoidListsAreChargedToo) {
  std::vector<std::uint64_t> words = {list_pointer(0, 0, (1u << 29) - 1)};
  OpenedMessage opened(words);
  ElementBudget budget(opened.message_words());
  EXPECT_TRUE(contains(
      error_of(read_debug_symbols(opened.root<capnp::List<wire::DebugSymbol>>(), budget)),
      kGuard));
}

}  // namespace
}  // namespace kiv_package::testing
