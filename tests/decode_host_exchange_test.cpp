/*
 * Writes host exchange messages with Cap'n Proto, opens them and checks what read_host_exchange
 * and read_host_slices make of them. Well-formed messages are compared field by field with an
 * expected value. Others are laid out by hand as untyped structs, with sections shorter or longer
 * than the schema's or with a pointer of the wrong kind, to pin down defaults, error texts and the
 * order in which faults are found. The last test takes the same data through the reading of a
 * whole package.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

// Makes a new, ample budget for each call, so the size limit plays no part in these results and no
// test uses up another's allowance.
std::expected<HostExchange, PackageError> decode(OpenedMessage& opened) {
  auto budget = ample_budget();
  return read_host_exchange(opened.root<wire::HostExchange>(), budget);
}

TEST(DecodeHostExchange, CopiesEveryFieldInWireOrderKeepingDuplicates) {
  capnp::MallocMessageBuilder message;
  auto exchange = message.getRoot<capnp::AnyPointer>().initAs<wire::HostExchange>();
  // Several values need more than 32 bits, such as 0x1'0000'0008 here, so a field cut to its low
  // half would show as a mismatch.
  exchange.setStartupMark(0xfeed);
  exchange.setCommandPage(2);
  exchange.setCommandOffset(0x1'0000'0008);
  auto pages = exchange.initPages(3);
  pages[0].setIndex(2);
  pages[0].setSize(0x1'0000'0000);
  pages[1].setIndex(2);  // a repeated index, for validation to reject
  pages[1].setSize(16);
  pages[2].setIndex(0);
  auto attach = exchange.initAttachOrder(3);
  attach.set(0, 9);
  attach.set(1, 2);
  attach.set(2, 2);
  auto calls = exchange.initCalls(3);
  calls[0].setName("load");
  calls[0].setCommand(11);
  calls[0].setPhases(3);
  calls[0].setInvocations(5);
  auto inputs = calls[0].initInputs(2);
  set_host_slice(inputs[0], 2, 0, 0x10, 64);
  set_host_slice(inputs[1], 0, 0x1'0000'0000, 0x20, 0x2'0000'0000);
  set_host_slice(calls[0].initOutputs(1)[0], 2, 64, 0x30, 8);
  auto ends = calls[0].initInputBatchEnds(2);
  ends.set(0, 2);
  ends.set(1, 1);  // not increasing: kept as written
  calls[0].initOutputBatchEnds(1).set(0, 1);
  calls[1].setName("load");     // a repeated name; invocations left at its default
  calls[2].setInvocations(0);   // stored as 1 on the wire

  OpenedMessage opened(message);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  // Decoding copies and does not judge: the repeated page index, the repeated attach entry, the
  // repeated call name and the falling batch ends all come through unchanged.
  const HostExchange expected{
      .startup_mark = 0xfeed,
      .command_page = 2,
      .command_offset = 0x1'0000'0008,
      .pages = {{.index = 2, .size = 0x1'0000'0000}, {.index = 2, .size = 16}, {.index = 0}},
      .attach_order = {9, 2, 2},
      .calls = {{.name = "load",
                 .command = 11,
                 .phases = 3,
                 .inputs = {{.page = 2, .page_offset = 0, .file_offset = 0x10, .size = 64},
                            {.page = 0, .page_offset = 0x1'0000'0000, .file_offset = 0x20,
                             .size = 0x2'0000'0000}},
                 .outputs = {{.page = 2, .page_offset = 64, .file_offset = 0x30, .size = 8}},
                 .invocations = 5,
                 .input_batch_ends = {2, 1},
                 .output_batch_ends = {1}},
                {.name = "load", .invocations = 1},
                {.invocations = 0}},
  };
  EXPECT_EQ(*decoded, expected);
}

TEST(DecodeHostExchange, NullStructIsTheDefault) {
  // A message of a single zero word has a null root pointer, which Cap'n Proto reads as a struct
  // with all its fields at their defaults.
  OpenedMessage opened(std::vector<std::uint64_t>{0});
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, HostExchange{});
}

TEST(DecodeHostExchange, ShortAndLongStructs) {
  {
    SCOPED_TRACE("exchange with one data word and only the pages pointer");
    capnp::MallocMessageBuilder message;
    auto exchange = message.getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
    // The startup mark lies at byte 0 and the command page at byte 4 of the first data word. The
    // command offset belongs to the second word, which this struct lacks, so it reads as 0.
    put32(exchange, 0, 7);
    put32(exchange, 4, 3);
    exchange.getPointerSection()[0].initAs<capnp::List<wire::HostPage>>(1)[0].setIndex(3);
    OpenedMessage opened(message);
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, (HostExchange{.startup_mark = 7, .command_page = 3, .pages = {{.index = 3}}}));
  }
  // Host calls of several sizes; the invocations word holds the value XOR 1.
  struct CallCase {
    const char* name;
    // The sizes the call struct is written with. The full size is two data words and five
    // pointers; a field beyond a shorter struct's end takes its default.
    std::uint16_t data_words, pointers;
    std::uint32_t invocations_word;
    HostCall expected;
  };
  const CallCase call_cases[] = {
      {"empty data section", 0, 0, 0, {.invocations = 1}},
      {"one data word", 1, 1, 0, {.name = "c", .command = 1, .phases = 2, .invocations = 1}},
      {"word holds 0", 2, 5, 0, {.name = "c", .command = 1, .phases = 2, .invocations = 1}},
      {"word holds 1", 2, 5, 1, {.name = "c", .command = 1, .phases = 2, .invocations = 0}},
      {"word holds 4", 2, 5, 4, {.name = "c", .command = 1, .phases = 2, .invocations = 5}},
      {"longer than written", 3, 6, 4, {.name = "c", .command = 1, .phases = 2, .invocations = 5}},
  };
  // The default of 1 is folded into the stored word by XOR, so a missing or zero word reads as 1,
  // a stored 1 as 0 and a stored 4 as 5.
  for (const CallCase& c : call_cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto exchange = message.getRoot<capnp::AnyPointer>().initAs<wire::HostExchange>();
    auto calls = any(exchange).getPointerSection()[2].initAsListOfAnyStruct(
        c.data_words, c.pointers, 1);
    // Each write is guarded by the size of the case, since a field outside the struct's sections
    // has no room to be written to.
    if (c.data_words > 0) {
      put32(calls[0], 0, 1);
      put32(calls[0], 4, 2);
    }
    if (c.data_words > 1) put32(calls[0], 8, c.invocations_word);
    // The third data word and the sixth pointer are past what the decoder knows. They are filled
    // with noticeable values to show that they leave the result alone, as data from a newer schema
    // should.
    if (c.data_words > 2) put64(calls[0], 16, ~0ull);
    if (c.pointers > 0) put_text(calls[0], 0, "c");
    if (c.pointers > 5) put_text(calls[0], 5, "ignored");
    OpenedMessage opened(message);
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->calls, std::vector<HostCall>{c.expected});
  }
  {
    SCOPED_TRACE("short pages and slices read missing fields as 0");
    capnp::MallocMessageBuilder message;
    auto exchange = message.getRoot<capnp::AnyPointer>().initAs<wire::HostExchange>();
    auto pages = any(exchange).getPointerSection()[0].initAsListOfAnyStruct(
        1, 0, 1);
    // One data word holds the index only, so the page's size reads as 0.
    put32(pages[0], 0, 4);
    auto call = exchange.initCalls(1)[0];
    auto inputs =
        any(call).getPointerSection()[1].initAsListOfAnyStruct(2, 0, 1);
    // Two data words hold the page and the page offset; the file offset and the size lie beyond
    // them and read as 0.
    put32(inputs[0], 0, 4);
    put64(inputs[0], 8, 0x1'0000'0000);
    auto outputs =
        any(call).getPointerSection()[2].initAsListOfAnyStruct(5, 1, 1);
    // The words hold 1 to 5. The first four become page, page offset, file offset and size, and
    // the 5 must not turn up anywhere.
    for (std::size_t word = 0; word < 5; ++word) put64(outputs[0], 8 * word, word + 1);
    OpenedMessage opened(message);
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pages, std::vector<HostPage>{{.index = 4}});
    EXPECT_EQ(decoded->calls[0].inputs,
              (std::vector<HostSlice>{{.page = 4, .page_offset = 0x1'0000'0000}}));
    EXPECT_EQ(decoded->calls[0].outputs, (std::vector<HostSlice>{
                                             {.page = 1, .page_offset = 2, .file_offset = 3,
                                              .size = 4}}));
  }
}

TEST(DecodeHostExchange, FaultsAndTheirOrder) {
  // Only the start of the message is matched; it says that the first two bytes of the name were
  // valid.
  const char* kNotUtf8Error = "Utf8(Utf8Error { valid_up_to: 2";
  struct ExchangeCase {
    const char* name;
    Damage damage;  // to the host exchange struct (pages 0, attach order 1, calls 2)
    const char* expected;
  };
  // Where a case has two faults, they are chosen to give different messages, so the text shows
  // which field was read first. A struct in place of the pages or calls gives "non-list pointer",
  // a list of bits "bit list".
  const ExchangeCase exchange_cases[] = {
      {"pages a struct", struct_at(0), "non-list pointer"},
      {"pages a list of bits", bits_at(0), "bit list"},
      {"attach order a struct", struct_at(1), "non-list pointer"},
      {"attach order a list of bytes", bytes_at(1), "incompatible element type"},
      {"calls a struct", struct_at(2), "non-list pointer"},
      {"pages before attach order", all({bits_at(0), struct_at(1)}), "bit list"},
      {"pages before calls", all({bits_at(0), struct_at(2)}), "bit list"},
      {"attach order before calls", all({struct_at(1), bits_at(2)}), "non-list pointer"},
  };
  for (const ExchangeCase& c : exchange_cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    // The struct has its full two data words and three pointers, so the damaged pointer is the
    // sole cause of the error.
    c.damage(message.getRoot<capnp::AnyPointer>().initAsAnyStruct(2, 3));
    OpenedMessage opened(message);
    EXPECT_TRUE(contains(error_of(decode(opened)), c.expected));
  }

  struct CallCase {
    const char* name;
    std::vector<Damage> calls;  // one per call, in list order (name 0, inputs 1, outputs 2,
                                // input batch ends 3, output batch ends 4)
    const char* expected;
  };
  // A call with a good name and nothing else; its null list pointers read as empty lists.
  const Damage sound = [](capnp::AnyStruct::Builder b) { put_text(b, 0, "ok"); };
  const CallCase call_cases[] = {
      {"name a struct", {struct_at(0)}, "non-list pointer"},
      {"name without its NUL", {unterminated_text_at(0)}, "expected cptr[unboundedSize]"},
      {"name not UTF-8", {not_utf8_at(0)}, kNotUtf8Error},
      {"inputs a struct", {struct_at(1)}, "non-list pointer"},
      {"outputs a list of bits", {bits_at(2)}, "bit list"},
      {"input batch ends a struct", {struct_at(3)}, "non-list pointer"},
      {"output batch ends a list of bytes", {bytes_at(4)}, "incompatible element type"},
      {"name before inputs", {all({not_utf8_at(0), struct_at(1)})}, kNotUtf8Error},
      {"inputs before outputs", {all({struct_at(1), bits_at(2)})}, "non-list pointer"},
      {"outputs before batch ends", {all({bits_at(2), struct_at(3)})}, "bit list"},
      {"input before output batch ends", {all({bytes_at(3), struct_at(4)})},
       "incompatible element type"},
      {"first bad call wins", {sound, not_utf8_at(0), struct_at(1)}, kNotUtf8Error},
  };
  for (const CallCase& c : call_cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto exchange = message.getRoot<capnp::AnyPointer>().initAs<wire::HostExchange>();
    auto calls = any(exchange).getPointerSection()[2].initAsListOfAnyStruct(
        2, 5, static_cast<std::uint32_t>(c.calls.size()));
    // Damage i goes to call i. In the last case call 0 is sound, call 1 has a bad name and call 2
    // bad inputs, and the error must be call 1's.
    for (std::uint32_t i = 0; i < c.calls.size(); ++i) c.calls[i](calls[i]);
    OpenedMessage opened(message);
    EXPECT_TRUE(contains(error_of(decode(opened)), c.expected));
  }
}

TEST(DecodeHostSlices, CopiesEachSliceInOrder) {
  capnp::MallocMessageBuilder message;
  auto slices = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::HostSlice>>(3);
  set_host_slice(slices[0], 1, 2, 3, 4);
  set_host_slice(slices[1], 1, 2, 3, 4);
  // The largest 32-bit page number and three different values near 2^64, so that both a shortened
  // field and two swapped ones would show.
  set_host_slice(slices[2], 0xffffffff, ~0ull, ~0ull - 1, ~0ull - 2);
  OpenedMessage opened(message);
  auto budget = ample_budget();
  auto decoded = read_host_slices(opened.root<capnp::List<wire::HostSlice>>(), budget);
  ASSERT_TRUE(decoded) << decoded.error();
  const std::vector<HostSlice> expected = {
      {1, 2, 3, 4}, {1, 2, 3, 4}, {0xffffffff, ~0ull, ~0ull - 1, ~0ull - 2}};
  EXPECT_EQ(*decoded, expected);
}

TEST(DecodeHostExchange, ThroughApplicationRead) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  {
    // The minimal package sets no host exchange, and reading it gives the default one, not an
    // error.
    auto app = read_bytes(frame(message));
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->host_exchange, HostExchange{});
  }
  auto exchange = root.initHostExchange();
  exchange.setCommandPage(1);
  exchange.setCommandOffset(4);
  auto page = exchange.initPages(1)[0];
  page.setIndex(1);
  page.setSize(64);
  exchange.initAttachOrder(1).set(0, 1);
  auto calls = exchange.initCalls(2);
  calls[0].setName("fetch");
  // The figures agree with one another: bytes 8 to 24 lie within page 1's 64, the page is in the
  // attach order, and the batch end of 1 equals the number of inputs.
  set_host_slice(calls[0].initInputs(1)[0], 1, 8, 0, 16);
  calls[0].initInputBatchEnds(1).set(0, 1);
  calls[1].setName("store");
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(app->host_exchange.calls.size(), 2u);
  EXPECT_EQ(app->host_exchange.calls[0].inputs,
            (std::vector<HostSlice>{{.page = 1, .page_offset = 8, .size = 16}}));
  // The second call never sets its invocations, so the default of 1 must survive the whole read.
  EXPECT_EQ(app->host_exchange.calls[1].invocations, 1u);

  // One bad name fails the read even when every other call is sound.
  calls[1].setName(kj::StringPtr("ab\xff"));
  EXPECT_TRUE(contains(read_error(frame(message)), "Utf8("));
}

}  // namespace
}  // namespace kiv_package::testing
