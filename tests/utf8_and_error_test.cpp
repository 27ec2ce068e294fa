/*
 * Feeds tables of byte strings and error values through check_utf8 and PackageError and compares
 * the outcome with exact offsets, lengths and texts. The first two tests fix where check_utf8 puts
 * the first fault and how many bytes it counts as faulty. The rest wrap such a Utf8Error, or
 * another cause, in a PackageError and check its kind, its cause and the texts it renders. No test
 * leaves state behind for another, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <kj/exception.h>
#include <kj/string.h>

#include <string>

#include "kiv_package/error.hpp"
#include "kiv_package/utf8.hpp"

namespace kiv_package {
namespace {

// With no error the bytes must be accepted. Otherwise the first number of Utf8Error counts the
// valid bytes before the fault and the second the bytes of the faulty sequence, which is nullopt
// when the text ends before the character is complete.
struct Utf8Case {
  const char* name;
  std::string bytes;
  std::optional<Utf8Error> error;
};

// A fault spans only the bytes that could still have begun a character. In E2 82 '(' the first two
// could, so the length is 2; in E0 80 80 the second byte is already out of range after E0, so the
// length is 1.
TEST(Utf8, AcceptsValidAndLocatesTheFirstFault) {
  // A hex escape takes in all hex digits that follow it, so the plain byte after \x82 or \x98 must
  // be something like '(' and not a letter from a to f.
  const Utf8Case cases[] = {
      {"empty", "", std::nullopt},
      {"ascii longer than a word", "abcdefghijklmnopqrstuvwxyz", std::nullopt},
      {"two three and four byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},
      {"largest code point", "\xf4\x8f\xbf\xbf", std::nullopt},
      {"lone continuation", "ab\x80", Utf8Error{2, 1}},
      {"0xff after a long ascii run", "abcdefghij\xff", Utf8Error{10, 1}},
      {"overlong two byte lead", "\xc0\xaf", Utf8Error{0, 1}},
      {"overlong three byte", "\xe0\x80\x80", Utf8Error{0, 1}},
      {"surrogate", "x\xed\xa0\x80", Utf8Error{1, 1}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", Utf8Error{0, 1}},
      {"bad third byte", "\xe2\x82(", Utf8Error{0, 2}},
      {"bad fourth byte", "\xf0\x9f\x98(", Utf8Error{0, 3}},
      {"ends inside a character", "ok\xe2\x82", Utf8Error{2, std::nullopt}},
      {"ends after a lead byte", "\xf0", Utf8Error{0, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto result = check_utf8(c.bytes);
    if (c.error) {
      // Stops the test here on a wrongly accepted row, because the next line may only ask for
      // error() when there is one.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

// Short texts are checked a word at a time: one sequence, valid or not, at every position of
// texts of every length around the word sizes, each at every alignment and walled in by bytes
// that are not ASCII, which the check must never look at.
TEST(Utf8, EverySequenceAtEveryPositionLengthAndAlignment) {
  struct Sequence {
    const char* name;
    std::string bytes;
    bool valid;
    // The two lengths differ for a cut character: E2 82 before a 'b' is a fault of 2 bytes, but at
    // the end of the text it is merely incomplete, so nullopt. Valid rows leave both empty and
    // they are not read.
    std::optional<std::uint8_t> error_len_before_ascii;  // when ASCII follows it
    std::optional<std::uint8_t> error_len_at_end;        // when the text ends with it
  };
  const Sequence sequences[] = {
      {"nothing", "", true, {}, {}},
      {"ascii", "z", true, {}, {}},
      {"two bytes", "\xc3\xa9", true, {}, {}},
      {"three bytes", "\xe2\x82\xac", true, {}, {}},
      {"four bytes", "\xf0\x9f\x98\x80", true, {}, {}},
      {"lone continuation", "\x80", false, 1, 1},
      {"byte never in UTF-8", "\xff", false, 1, 1},
      {"cut three bytes", "\xe2\x82", false, 2, std::nullopt},
  };
  for (const Sequence& seq : sequences) {
    // Starts at the sequence's own size so that it fits, and runs to 25, one byte past three words
    // of eight.
    for (std::size_t length = seq.bytes.size(); length <= 25; ++length) {
      // The bound also keeps the unsigned subtraction below from wrapping. With length 10, a three
      // byte sequence at 3 leaves 4 bytes after it.
      for (std::size_t at = 0; at + seq.bytes.size() <= length; ++at) {
        const std::size_t after = length - at - seq.bytes.size();
        const std::string text = std::string(at, 'a') + seq.bytes + std::string(after, 'b');
        for (std::size_t align = 0; align < 8; ++align) {
          // Puts align bytes of 0xff before the text and eight behind it. With align 3 and length
          // 10 the string has 21 bytes and the text fills 3 to 12; replacing equal lengths leaves
          // the wall in place.
          std::string walled(align + length + 8, '\xff');
          walled.replace(align, length, text);
          // The view must be taken before substr: substr on the std::string would copy the text
          // into a new buffer, losing both the alignment and the wall.
          const auto result = check_utf8(std::string_view(walled).substr(align, length));
          const std::string row = std::string(seq.name) + " at " + std::to_string(at) + " of " +
                                  std::to_string(length) + ", alignment " + std::to_string(align);
          if (seq.valid) {
            EXPECT_TRUE(result) << row;
          } else {
            ASSERT_FALSE(result) << row;
            const auto len = after == 0 ? seq.error_len_at_end : seq.error_len_before_ascii;
            // Everything before the sequence is 'a', so the count of valid bytes is exactly its
            // position.
            EXPECT_EQ(result.error(), (Utf8Error{at, len})) << row;
          }
        }
      }
    }
  }
}

TEST(PackageErrorDebug, RendersEachVariant) {
  // The raw strings hold the output as it stands, backslashes included: the Argument row goes in
  // with plain quotes and must come out with escaped ones.
  const std::pair<PackageError, std::string> cases[] = {
      {CapnpError{CapnpErrorKind::Failed, "Premature EOF"},
       R"(Capnp(Exception { kind: Failed, description: "Premature EOF" }))"},
      {std::error_code(2, std::system_category()),
       R"(Io(Os { code: 2, kind: ENOENT, message: "No such file or directory" }))"},
      {Utf8Error{3, 1}, "Utf8(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {Utf8Error{0, std::nullopt}, "Utf8(Utf8Error { valid_up_to: 0, error_len: None })"},
      {NotInSchema{7}, "SchemaEnum(NotInSchema(7))"},
      {PackageError::invalid("incompatible package header"),
       R"(Invalid("incompatible package header"))"},
      // The path an Io error concerns is for callers; the rendering stays the system error's.
      {PackageError::io(std::error_code(2, std::system_category()), "/x"),
       R"(Io(Os { code: 2, kind: ENOENT, message: "No such file or directory" }))"},
      {PackageError::argument("tensor \"x\" needs 4 bytes"), R"(Argument("tensor \"x\" needs 4 bytes"))"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.debug(), expected);
}

TEST(PackageErrorDebug, EscapesTheInvalidMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"empty or duplicate binding a\"b", R"("empty or duplicate binding a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
      {"c1 \xc2\x85", R"("c1 \u{85}")"},
      {"separators \xe2\x80\xa8\xe2\x80\xa9", R"("separators \u{2028}\u{2029}")"},
      {"zero width \xe2\x80\x8b bom \xef\xbb\xbf", R"("zero width \u{200b} bom \u{feff}")"},
      {"private \xee\x80\x80", R"("private \u{e000}")"},
      {"noncharacter \xef\xbf\xbf", R"("noncharacter \u{ffff}")"},
      {"printable: caf\xc3\xa9 'q' \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad",
       "\"printable: caf\xc3\xa9 'q' \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad\""},
  };
  for (const auto& [message, body] : cases) {
    EXPECT_EQ(PackageError::invalid(message).debug(), "Invalid(" + body + ")") << body;
  }
}

TEST(PackageError, OffersKindCauseAndAMessageForPeople) {
  PackageError utf8 = Utf8Error{4, 2};
  EXPECT_EQ(utf8.kind(), PackageError::Kind::Utf8);
  EXPECT_EQ(std::get<Utf8Error>(utf8.cause()), (Utf8Error{4, 2}));
  // Only a fragment is checked here; SentencesOfEachKind holds the full wording.
  EXPECT_NE(utf8.message().find("UTF-8"), std::string::npos);

  PackageError invalid = PackageError::invalid("application has no tiles");
  EXPECT_EQ(invalid.kind(), PackageError::Kind::Invalid);
  EXPECT_EQ(invalid.message(), "invalid package: application has no tiles");

  // The exception's type must turn into the matching kind and its description be kept; the file
  // and line given here have no place in the expected CapnpError.
  kj::Exception thrown(kj::Exception::Type::DISCONNECTED, "file", 1, kj::heapString("gone"));
  PackageError capnp = PackageError::from(thrown);
  EXPECT_EQ(capnp.kind(), PackageError::Kind::Capnp);
  EXPECT_EQ(std::get<CapnpError>(capnp.cause()),
            (CapnpError{CapnpErrorKind::Disconnected, "gone"}));
  // The reader's own descriptions may quote a NUL; nothing after it is lost.
  kj::Exception quoting(kj::Exception::Type::FAILED, "file", 1,
                        kj::heapString(kj::StringPtr("== '\0'; text is not NUL-terminated", 34)));
  // Both strings are built with the explicit length 34, so the comparison runs past the NUL; built
  // from the pointer alone they would end after four characters.
  EXPECT_EQ(std::get<CapnpError>(PackageError::from(quoting).cause()).description,
            std::string("== '\0'; text is not NUL-terminated", 34));
  EXPECT_EQ(PackageError(NotInSchema{9}).kind(), PackageError::Kind::SchemaEnum);
  EXPECT_EQ(PackageError(std::make_error_code(std::errc::io_error)).kind(), PackageError::Kind::Io);

  // The caller's data at fault: the sentence alone, nothing of an invalid package.
  PackageError argument = PackageError::argument("profile buffer holds 16 bytes, the profile plans need 24");
  EXPECT_EQ(argument.kind(), PackageError::Kind::Argument);
  EXPECT_EQ(PackageError::kind_name(argument.kind()), "Argument");
  EXPECT_EQ(argument.message(), "profile buffer holds 16 bytes, the profile plans need 24");
  // An argument error has no prefix to drop, so both texts agree, whereas detail() of the invalid
  // package loses its "invalid package: ".
  EXPECT_EQ(argument.detail(), argument.message());
  EXPECT_EQ(invalid.detail(), "application has no tiles");
}

// The three sentences of each kind: on its own (an exception's text, a finding), after the path
// of the file it concerns ("kivpkg: PATH: ..."), and after the name of an input beside the
// package, where the kind's words would mislead.
TEST(PackageError, SentencesOfEachKind) {
  // The wording of a system error belongs to the platform, so the expected text is taken from the
  // library.
  const std::string enoent = std::make_error_code(std::errc::no_such_file_or_directory).message();
  // Io drops its prefix as soon as a path precedes it, Invalid keeps its prefix there and drops it
  // only in detail; the other kinds read the same in all three.
  const struct {
    PackageError error;
    std::string message, after_path, detail;
  } cases[] = {
      {CapnpError{CapnpErrorKind::Failed, "Premature EOF"}, "malformed package message: Premature EOF",
       "malformed package message: Premature EOF", "malformed package message: Premature EOF"},
      {PackageError::io(std::make_error_code(std::errc::no_such_file_or_directory), "/x"),
       "input/output error: " + enoent, enoent, enoent},
      {Utf8Error{5, 1}, "text is not valid UTF-8: invalid sequence of 1 byte(s) after 5 valid byte(s)",
       "text is not valid UTF-8: invalid sequence of 1 byte(s) after 5 valid byte(s)",
       "text is not valid UTF-8: invalid sequence of 1 byte(s) after 5 valid byte(s)"},
      {Utf8Error{2, std::nullopt}, "text is not valid UTF-8: text ends inside a character after 2 valid byte(s)",
       "text is not valid UTF-8: text ends inside a character after 2 valid byte(s)",
       "text is not valid UTF-8: text ends inside a character after 2 valid byte(s)"},
      {NotInSchema{9}, "enumeration value 9 is not defined by the schema",
       "enumeration value 9 is not defined by the schema", "enumeration value 9 is not defined by the schema"},
      {PackageError::invalid("application has no tiles"), "invalid package: application has no tiles",
       "invalid package: application has no tiles", "application has no tiles"},
      {PackageError::argument("tensor x needs 4 bytes, the buffer holds 2"), "tensor x needs 4 bytes, the buffer holds 2",
       "tensor x needs 4 bytes, the buffer holds 2", "tensor x needs 4 bytes, the buffer holds 2"},
  };
  for (const auto& c : cases) {
    // Rows have no name, so the debug text tells which one failed.
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.message_after_path(), c.after_path);
    EXPECT_EQ(c.error.detail(), c.detail);
  }
}

}  // namespace
}  // namespace kiv_package
