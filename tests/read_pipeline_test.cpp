// The read pipeline: header test and its order, compiler version, section pointers in their
// order, the default value, and the two diagnostic events.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/fixtures.hpp"

namespace kiv_package::testing {
namespace {

// One text stands for a wrong version, target or memory window alike, so a case that expects it
// shows that the header was refused but not by which field.
const std::string kBadHeader = R"(Invalid("incompatible package header"))";

// Turns a pointer slot of `root` into a struct pointer, a kind no text or list field accepts.
void make_struct_pointer(wire::Application::Builder root, unsigned index) {
  // The typed builder offers no way to put a struct where text or a list belongs, so the slot is
  // reached through the untyped pointer section. The index counts pointers only: 1 is the target,
  // 2 the tiles.
  capnp::AnyStruct::Builder any = capnp::toAny(root);
  any.getPointerSection()[index].initAs<wire::HostPage>();
}

// Copies raw bytes, so the text can hold invalid UTF-8. The caller must have initialised the text
// with at least as many bytes as are copied.
void set_bytes(capnp::Text::Builder text, std::string_view bytes) {
  std::memcpy(text.begin(), bytes.data(), bytes.size());
}

// `damage` edits a package that is otherwise valid, and `expected` is the whole error text.
struct HeaderCase {
  const char* name;
  std::function<void(wire::Application::Builder)> damage;
  std::string expected;
};

TEST(ReadPipeline, HeaderIsTestedInOrder) {
  // In the target with a bad byte, the literal is split after \xff because a hex escape would
  // otherwise take the following 0 as one more digit. The three good bytes before it give
  // valid_up_to 3.
  const HeaderCase cases[] = {
      {"schema version 4", [](auto r) { r.setSchemaVersion(4); }, kBadHeader},
      {"schema version 4 hides a target that is not text",
       [](auto r) {
         r.setSchemaVersion(4);
         // On its own this slot gives a Capnp error, so the header error shows that the version is
         // tested before the target is fetched.
         make_struct_pointer(r, 1);
       },
       kBadHeader},
      {"target differs in case", [](auto r) { r.setTarget("KIV30"); }, kBadHeader},
      {"target has a trailing blank", [](auto r) { r.setTarget("kiv30 "); }, kBadHeader},
      {"target absent", [](auto r) { r.disownTarget(); }, kBadHeader},
      {"target not text", [](auto r) { make_struct_pointer(r, 1); },
       R"(Capnp(Exception { kind: Failed, description: "expected ref->kind() == WirePointer::LIST [0 == 1]; Message contains non-list pointer where text was expected." }))"},
      {"target not UTF-8", [](auto r) { set_bytes(r.initTarget(5), "kiv\xff" "0"); },
       "Utf8(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {"target not UTF-8 but version wrong",
       [](auto r) {
         r.setSchemaVersion(6);
         // The byte 0xff never occurs in UTF-8, yet the wrong version is reported because it is
         // tested first.
         set_bytes(r.initTarget(1), "\xff");
       },
       kBadHeader},
      {"tile memory base one more", [](auto r) { r.setTileMemoryBase(0x4c001); }, kBadHeader},
      {"tile memory size 4096 less", [](auto r) { r.setTileMemorySize(0x9c000 - 4096); },
       kBadHeader},
      {"compiler version not UTF-8", [](auto r) { set_bytes(r.initCompilerVersion(2), "\xe2\x82"); },
       "Utf8(Utf8Error { valid_up_to: 0, error_len: None })"},
      {"bad compiler version comes after the header",
       [](auto r) {
         set_bytes(r.initCompilerVersion(1), "\xff");
         // The second fault lies in the header, and it wins although the compiler version is
         // broken too.
         r.setTileMemorySize(0);
       },
       kBadHeader},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh message, so one case's damage cannot reach the next.
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    c.damage(root);
    EXPECT_EQ(read_error(frame(message)), c.expected) << c.name;
  }
}

TEST(ReadPipeline, RootShapes) {
  // A root with one data word reads tile_memory_size as 0.
  const Bytes short_root = frame_words({{struct_pointer(0, 1, 2), 5 | (0x4cull << 44),
                                         0, 0}});
  // The data word holds 5 in its low half and 0x4c000 in its high half, as 0x4c << 44 equals
  // 0x4c000 << 32. Both pointers are null.
  EXPECT_EQ(read_error(short_root), kBadHeader);
  // A null root reads as all zeros.
  EXPECT_EQ(read_error(frame_words({{0}})), kBadHeader);
  // A root that is a list pointer, or that points outside the segment, is the reader's error.
  EXPECT_EQ(read_error(frame_words({{list_pointer(0, 2, 1), 0}})).rfind("Capnp(", 0), 0u);
  // The pointer skips ten words in a segment of one. rfind with position 0 tests for a prefix, so
  // only the kind of error is pinned and not the reader's wording.
  EXPECT_EQ(read_error(frame_words({{struct_pointer(10, 2, 12)}})).rfind("Capnp(", 0), 0u);
  // An empty first segment has no room for a root pointer.
  EXPECT_EQ(read_error(frame_words({{}})).rfind("Capnp(", 0), 0u);
}

TEST(ReadPipeline, CompilerVersionIsThePackagesOwn) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  root.setCompilerVersion("kivc 2.3 \xc3\xa9");
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error().debug();
  EXPECT_EQ(app->compiler_version, "kivc 2.3 \xc3\xa9");

  // Without the field the version reads as empty; the "0.1.0" of a default Application does not
  // take its place.
  root.disownCompilerVersion();
  app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error().debug();
  EXPECT_EQ(app->compiler_version, "");
}

TEST(ReadPipeline, SectionPointersAreObtainedInOrder) {
  const std::string not_a_list =
      "Capnp(Exception { kind: Failed, description: \"expected ref->kind() == "
      "WirePointer::LIST [0 == 1]; Message contains non-list pointer where list pointer was expected.\" })";
  // Every list section in turn holds a struct pointer; so do all the sections after it. The
  // error must be the first section's, which the host exchange shows: it is the one section
  // that wants a struct, so its error reads differently.
  for (unsigned index = 2; index <= 11; ++index) {
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    for (unsigned later = index; later <= 11; ++later) {
      if (later == 6) {
        capnp::AnyStruct::Builder any = capnp::toAny(root);
        // The host exchange wants a struct, so a struct pointer would be no fault here; a list
        // takes its place.
        any.getPointerSection()[6].initAs<capnp::List<std::uint32_t>>(1);
      } else {
        make_struct_pointer(root, later);
      }
    }
    const std::string error = read_error(frame(message));
    if (index == 6) {
      EXPECT_NE(error.find("non-struct pointer"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, not_a_list) << "section pointer " << index;
    }
  }
}

TEST(ReadPipeline, BadTilesPointerHidesABadBindingName) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  make_struct_pointer(root, 2);
  // Read first, this name would give a Utf8 error. The Capnp prefix shows that the section
  // pointers are fetched before the contents of the inputs are read.
  set_bytes(root.initInputs(1)[0].initName(1), "\xff");
  EXPECT_EQ(read_error(frame(message)).rfind("Capnp(", 0), 0u);
}

TEST(ReadPipeline, NoStreamIsAnIoError) {
  auto app = Application::read(nullptr);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().kind(), PackageError::Kind::Io);
  // Comparing error codes covers the category as well as the number.
  EXPECT_EQ(app.error().io_error()->code, std::make_error_code(std::errc::bad_file_descriptor));
}

TEST(ReadPipeline, ByPathAnIoErrorCarriesThePath) {
  const struct {
    const char* path;
    std::errc code;
  } cases[] = {
      {"/nonexistent/model.kivpkg", std::errc::no_such_file_or_directory},
      {"/", std::errc::is_a_directory},  // a folder, not a malformed message
  };
  for (const auto& c : cases) {
    const auto app = Application::read(std::filesystem::path(c.path));
    ASSERT_FALSE(app) << c.path;
    ASSERT_EQ(app.error().kind(), PackageError::Kind::Io) << app.error();
    // Only the numbers are compared here, so the code may come from the system or the generic
    // category.
    EXPECT_EQ(app.error().io_error()->code.value(), static_cast<int>(c.code));
    EXPECT_EQ(app.error().io_error()->path, c.path);
  }
}

TEST(ReadPipeline, DefaultApplication) {
  const Application app{};
  EXPECT_EQ(app.compiler_version, "0.1.0");
  EXPECT_TRUE(app.tiles.empty() && app.inputs.empty() && app.outputs.empty() &&
              app.weights.empty() && app.entry_points.empty() &&
              app.device_config_writes.empty() && app.profile_tiles.empty() &&
              app.debug_symbols.empty() && app.debug_regions.empty());
  EXPECT_EQ(app.host_exchange, HostExchange{});
}

TEST(ReadPipeline, EventsOnSuccessAndFailure) {
  capnp::MallocMessageBuilder message;
  minimal_package(message);
  {
    RecordingSubscriber recorder;
    ASSERT_TRUE(read_bytes(frame(message)));
    // The events are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].level, diagnostics::Level::Info);
    EXPECT_EQ(recorder.events[0].target, "kiv_package");
    EXPECT_EQ(recorder.events[0].message, "reading application package");
    EXPECT_TRUE(recorder.events[0].fields.empty());
    EXPECT_EQ(recorder.events[1].level, diagnostics::Level::Info);
    EXPECT_EQ(recorder.events[1].target, "kiv_package");
    EXPECT_EQ(recorder.events[1].message, "application package read");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(recorder.events[1].fields, (Fields{{"tiles", "1"}, {"compiler", "kivc 1.0"}}));
  }
  {
    RecordingSubscriber recorder;
    // Even an empty input gets the opening event, so that one is sent before the bytes are judged.
    // A failed read sends no closing event.
    ASSERT_FALSE(read_bytes({}));
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].message, "reading application package");
  }
}

TEST(ReadPipeline, QuietSubscriberGetsNothing) {
  // Both events of a read are at Info, below this subscriber's limit of Warn, so they must be held
  // back before on_event is called.
  struct Quiet final : diagnostics::Subscriber {
    diagnostics::Level max_level() const override { return diagnostics::Level::Warn; }
    void on_event(const diagnostics::Event&) override { ++seen; }
    int seen = 0;
  } quiet;
  auto* previous = diagnostics::set_subscriber(&quiet);
  capnp::MallocMessageBuilder message;
  minimal_package(message);
  // An expectation rather than an assertion: leaving the test here would skip the next line and
  // keep a pointer to the dead local `quiet` installed for later tests.
  EXPECT_TRUE(read_bytes(frame(message)));
  diagnostics::set_subscriber(previous);
  EXPECT_EQ(quiet.seen, 0);
}

}  // namespace
}  // namespace kiv_package::testing
