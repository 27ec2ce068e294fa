// A package read unvalidated and then accepted: the header first, then the rules, with the
// errors a read gives; and read by its path.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kiv_package/unvalidated_read.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package::testing {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. If the read fails, the
// test is marked failed and gets an empty package, so nothing dereferences a missing value.
UnvalidatedPackage unvalidated(const Bytes& bytes) {
  auto package = read_unvalidated(std::make_unique<MemoryInput>(std::span<const std::byte>(bytes)));
  EXPECT_TRUE(package) << package.error();
  return package ? std::move(*package) : UnvalidatedPackage{};
}

// Runs each package through check_accepted, accept_package and an ordinary read, and demands one
// verdict from all three. Comparing with the read keeps the two-step route from drifting away from
// the direct one.
TEST(AcceptPackage, HeaderFirstThenTheRules) {
  const struct {
    std::string name;
    std::function<void(wire::Application::Builder)> change;
    // Compared in full, so a case fails if the right package is refused for the wrong reason.
    std::optional<PackageError> error;  // none: accepted
  } cases[] = {
      {"good", {}, std::nullopt},
      {"another schema version", [](auto root) { root.setSchemaVersion(kSchemaVersion + 1); },
       PackageError::invalid("incompatible package header")},
      {"another tile memory size", [](auto root) { root.setTileMemorySize(kTileMemorySize / 2); },
       PackageError::invalid("incompatible package header")},
      {"a duplicate tile", [](auto root) { root.getTiles()[1].setPhysicalTile(0); },
       PackageError::invalid("duplicate physical tile 0")},
      {"another target and a duplicate tile",
       [](auto root) {
         // This package breaks two rules at once. The header error has to win, which pins the
         // order: were the tile rule applied first, the result would be the duplicate tile error.
         root.setTarget("kiv31");
         root.getTiles()[1].setPhysicalTile(0);
       },
       PackageError::invalid("incompatible package header")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = sample_package(c.change);
    UnvalidatedPackage package = unvalidated(bytes);
    // Has to come before accept_package, which takes the package by move and leaves nothing
    // dependable to check afterwards.
    const auto checked = check_accepted(package);
    const auto accepted = accept_package(std::move(package));
    // What a read of the same bytes gives.
    const auto read = read_bytes(bytes);
    if (!c.error) {
      ASSERT_TRUE(checked) << checked.error();
      ASSERT_TRUE(accepted) << accepted.error();
      ASSERT_TRUE(read) << read.error();
      // Acceptance must also yield the same application as the read, not merely succeed.
      EXPECT_EQ(*accepted, *read);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), *c.error);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), *c.error);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), *c.error);
  }
}

// Tests the header without any package bytes. The supported header passes, and a copy differing in
// its target alone is refused, so the refusal can only come from that field.
TEST(AcceptPackage, TheHeaderTestAlone) {
  EXPECT_TRUE(check_header(supported_header()));
  PackageHeader other = supported_header();
  // The trailing space belongs to the value under test.
  other.target = "kiv30 ";
  EXPECT_EQ(check_header(other), std::unexpected(PackageError::invalid("incompatible package header")));
}

// A read short of validating: what fails it fails a read with the same error, and what it
// returns fails a read exactly as validation fails it.
TEST(ReadWithoutValidation, IsAReadButForTheRules) {
  Bytes truncated = sample_package();
  // Drops one 8-byte word, so the rest is still word-aligned but shorter than the segment table
  // promises.
  truncated.resize(truncated.size() - 8);
  const struct {
    std::string name;
    Bytes bytes;
    // Says whether an application comes back at all, not whether it obeys the rules: the duplicate
    // tile is true here although a read refuses it.
    bool decodes;
  } cases[] = {
      {"good", sample_package(), true},
      {"a duplicate tile", sample_package([](auto root) { root.getTiles()[1].setPhysicalTile(0); }), true},
      // The header is judged before the sections, as a read judges it; read_unvalidated would
      // stop at the compiler version that is not UTF-8.
      {"another schema version and a text that is not UTF-8",
       sample_package([](auto root) {
         root.setSchemaVersion(kSchemaVersion + 1);
         // The byte 0xff occurs in no valid UTF-8 text, so decoding this field is bound to fail if
         // it is reached.
         root.setCompilerVersion(kj::StringPtr("\xff"));
       }),
       false},
      {"truncated", truncated, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_bytes(c.bytes);
    const auto shown =
        read_without_validation(std::make_unique<MemoryInput>(std::span<const std::byte>(c.bytes)));
    // Asserted first, because the branches below dereference `shown` or take its error.
    ASSERT_EQ(shown.has_value(), c.decodes);
    if (!shown) {
      ASSERT_FALSE(read);
      EXPECT_EQ(shown.error(), read.error());
      continue;
    }
    // Validating afterwards must give what the read gave at once. For the duplicate tile both fail
    // with the same error; for the good package both succeed and the applications are equal.
    const auto valid = shown->validate();
    ASSERT_EQ(valid.has_value(), read.has_value());
    if (read) EXPECT_EQ(*shown, *read);
    if (!read) EXPECT_EQ(valid.error(), read.error());
  }
  const Bytes other = sample_package([](auto root) {
    root.setSchemaVersion(kSchemaVersion + 1);
    root.setCompilerVersion(kj::StringPtr("\xff"));
  });
  // The loop compares the two errors only with each other, so both could be wrong alike. This
  // names the expected one: the header is refused before the broken text matters.
  EXPECT_EQ(read_without_validation(std::make_unique<MemoryInput>(std::span<const std::byte>(other))).error(),
            PackageError::invalid("incompatible package header"));
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ReadUnvalidatedByPath : public ScratchFolderTest {};

TEST_F(ReadUnvalidatedByPath, ReadsAsTheStream) {
  // A package no read accepts still reads unvalidated, with its header and trailing bytes.
  Bytes bytes = sample_package([](auto root) { root.setSchemaVersion(kSchemaVersion + 1); });
  // Five bytes are less than a word, so the count of trailing bytes checked below has to be kept
  // in bytes and cannot be rounded to words.
  bytes.resize(bytes.size() + 5);
  const std::string file = write("p.kivpkg", bytes);
  const auto by_path = read_unvalidated(std::filesystem::path(file));
  ASSERT_TRUE(by_path) << by_path.error();
  // The same bytes read from memory serve as the reference, so the two overloads are compared
  // field by field.
  const UnvalidatedPackage by_stream = unvalidated(bytes);
  EXPECT_EQ(by_path->header, by_stream.header);
  EXPECT_EQ(by_path->header.schema_version, kSchemaVersion + 1);
  EXPECT_EQ(by_path->application, by_stream.application);
  EXPECT_EQ(by_path->trailing_bytes, 5u);
  EXPECT_TRUE(by_path->trailing_bytes_exact);
}

// The duplicate tile makes a package that validation would refuse, so success by path shows that
// no rules were applied.
TEST_F(ReadUnvalidatedByPath, ReadWithoutValidationByPathReadsAsTheStream) {
  const Bytes bytes = sample_package([](auto root) { root.getTiles()[1].setPhysicalTile(0); });
  const auto by_path = read_without_validation(std::filesystem::path(write("p.kivpkg", bytes)));
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_EQ(*by_path, unvalidated(bytes).application);
  const auto missing = read_without_validation(std::filesystem::path(path("missing.kivpkg")));
  ASSERT_FALSE(missing);
  // Asserted before the next line follows the pointer, which is null when the error is not an I/O
  // error.
  ASSERT_NE(missing.error().io_error(), nullptr);
  EXPECT_EQ(missing.error().io_error()->path, path("missing.kivpkg"));
}

}  // namespace
}  // namespace kiv_package::testing
