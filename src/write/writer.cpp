/*
 * Turns an Application into a Cap'n Proto package and delivers it as a filled message, a byte
 * vector, or output to a descriptor or path. The public functions at the end rest on fill_message,
 * which walks the application and hands its lists to the build_ helpers; each helper fills a list
 * its caller has already sized. PackageMessage supplies the memory for the message, and FdSink
 * carries bytes to a descriptor. The path variants write through AtomicFile and finish with
 * commit, so an early return leaves the file uncommitted. The checked variants first read the
 * finished bytes back and pass on whatever error that read gives.
 */
#include "kiv_package/writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include <capnp/serialize.h>
#include <kj/io.h>

#include "core/capnp_boundary.hpp"
#include "core/huge_page_buffer.hpp"
#include "kiv_package/atomic_file.hpp"
#include "kiv_package/application.capnp.h"

namespace kiv_package {

namespace {

namespace wire = application_capnp;

// Text builders want the terminating NUL in place; std::string guarantees it.
capnp::Text::Reader text(const std::string& s) { return {s.c_str(), s.size()}; }

// The builder list must already hold values.size() elements, since a Cap'n Proto list cannot grow
// once it is initialised. Callers therefore pass the result of an init call made with the same
// size. An empty vector writes nothing.
template <typename List, typename Values>
void fill_u32(List list, const Values& values) {
  for (unsigned i = 0; i < values.size(); ++i) list.set(i, values[i]);
}

// Expects `out` to have been initialised with in.size() elements, as do the other list helpers
// below. Image bytes are copied into the message, so the application's buffers are not referenced
// once this returns.
void build_segments(capnp::List<wire::Segment>::Builder out, const std::vector<Segment>& in) {
  for (unsigned i = 0; i < in.size(); ++i) {
    const Segment& s = in[i];
    auto b = out[i];
    b.setAddress(s.address);
    b.setMemorySize(s.memory_size);
    // A segment without data leaves the field unset, which a reader sees as empty data. Its memory
    // size is still written, so a segment that only reserves memory stays distinct from no segment
    // at all.
    if (!s.data.empty()) {
      b.setData({reinterpret_cast<const kj::byte*>(s.data.data()), s.data.size()});
    }
    b.setFlags(s.flags);
  }
}

// Nested lists live elsewhere in the message and are reached through pointers, so the segment list
// is initialised from inside the tile's own builder. Initialising the same field twice would
// abandon the first list but keep its space in the message.
void build_tiles(capnp::List<wire::TileImage>::Builder out, const std::vector<TileImage>& in) {
  for (unsigned i = 0; i < in.size(); ++i) {
    const TileImage& t = in[i];
    auto b = out[i];
    b.setPhysicalTile(t.physical_tile);
    b.setEntryPoint(t.entry_point);
    build_segments(b.initSegments(t.segments.size()), t.segments);
    b.setCommandAddress(t.command_address);
    b.setDiagnosticAddress(t.diagnostic_address);
  }
}

// Shared by inputs, outputs and weights, which have the same wire type. Slices are copied in the
// order given, without sorting or checking; the checked functions leave such rules to the read.
void build_bindings(capnp::List<wire::Binding>::Builder out, const std::vector<Binding>& in) {
  for (unsigned i = 0; i < in.size(); ++i) {
    const Binding& binding = in[i];
    auto b = out[i];
    b.setName(text(binding.name));
    b.setDtype(text(binding.dtype));
    fill_u32(b.initShape(binding.shape.size()), binding.shape);
    auto slices = b.initSlices(binding.slices.size());
    for (unsigned k = 0; k < binding.slices.size(); ++k) {
      const RegionSlice& s = binding.slices[k];
      slices[k].setTile(s.tile);
      slices[k].setTileAddress(s.tile_address);
      slices[k].setFileOffset(s.file_offset);
      slices[k].setSize(s.size);
    }
  }
}

void build_host_slices(capnp::List<wire::HostSlice>::Builder out,
                       const std::vector<HostSlice>& in) {
  for (unsigned i = 0; i < in.size(); ++i) {
    out[i].setPage(in[i].page);
    out[i].setPageOffset(in[i].page_offset);
    out[i].setFileOffset(in[i].file_offset);
    out[i].setSize(in[i].size);
  }
}

// Writes pages, attach order and calls in their given order. Each call owns four nested lists, two
// of slices and two of batch ends, and each is sized from its own vector because their lengths are
// independent.
void build_host_exchange(wire::HostExchange::Builder b, const HostExchange& in) {
  b.setStartupMark(in.startup_mark);
  b.setCommandPage(in.command_page);
  b.setCommandOffset(in.command_offset);
  auto pages = b.initPages(in.pages.size());
  for (unsigned i = 0; i < in.pages.size(); ++i) {
    pages[i].setIndex(in.pages[i].index);
    pages[i].setSize(in.pages[i].size);
  }
  fill_u32(b.initAttachOrder(in.attach_order.size()), in.attach_order);
  auto calls = b.initCalls(in.calls.size());
  for (unsigned i = 0; i < in.calls.size(); ++i) {
    const HostCall& call = in.calls[i];
    auto c = calls[i];
    c.setName(text(call.name));
    c.setCommand(call.command);
    c.setPhases(call.phases);
    build_host_slices(c.initInputs(call.inputs.size()), call.inputs);
    build_host_slices(c.initOutputs(call.outputs.size()), call.outputs);
    // The generated setter stores the value XOR the schema default of 1, as the wire wants.
    c.setInvocations(call.invocations);
    fill_u32(c.initInputBatchEnds(call.input_batch_ends.size()), call.input_batch_ends);
    fill_u32(c.initOutputBatchEnds(call.output_batch_ends.size()), call.output_batch_ends);
  }
}

// Goes three levels deep: tiles, their steps, then the metadata and exchange activities of each
// step. Each level initialises its list before filling it, so a step with neither gets two empty
// lists.
void build_profile_tiles(capnp::List<wire::TileProfilePlan>::Builder out,
                         const std::vector<TileProfilePlan>& in) {
  for (unsigned i = 0; i < in.size(); ++i) {
    out[i].setPhysicalTile(in[i].physical_tile);
    const auto& steps = in[i].steps;
    auto steps_out = out[i].initSteps(steps.size());
    for (unsigned k = 0; k < steps.size(); ++k) {
      const ProfileStep& step = steps[k];
      auto s = steps_out[k];
      s.setLocalIndex(step.local_index);
      s.setPhase(step.phase);
      s.setEpoch(step.epoch);
      s.setOperation(text(step.operation));
      // The cast carries the number across unchanged, so the C++ enum and the schema enum must
      // number their kinds alike. A kind added or reordered on one side alone would be written as
      // a different kind. The same holds for the activity kind below.
      s.setKind(static_cast<wire::ProfileStepKind>(step.kind));
      s.setKernel(text(step.kernel));
      auto metadata = s.initMetadata(step.metadata.size());
      for (unsigned m = 0; m < step.metadata.size(); ++m) {
        metadata[m].setName(text(step.metadata[m].name));
        metadata[m].setValue(text(step.metadata[m].value));
      }
      auto activities = s.initExchangeActivities(step.exchange_activities.size());
      for (unsigned a = 0; a < step.exchange_activities.size(); ++a) {
        const ProfileExchangeActivity& activity = step.exchange_activities[a];
        activities[a].setKind(static_cast<wire::ProfileExchangeActivityKind>(activity.kind));
        activities[a].setStartCycle(activity.start_cycle);
        activities[a].setEndCycle(activity.end_cycle);
      }
      s.setExchangeEventCycles(step.exchange_event_cycles);
    }
  }
}

// Words taken by a string with its terminating NUL, rounded up: (n + 1 + 7) / 8. Seven characters
// fit in one word, while eight need a second for the NUL, and an empty string still counts as one.
std::uint64_t text_words(const std::string& s) { return (s.size() + 8) / 8; }

// An upper bound on the message size in words. Overshooting only reserves address space, since
// untouched pages of a mapping are never backed.
std::uint64_t estimate_words(const Application& app) {
  constexpr std::uint64_t kElement = 8;  // a generous struct element plus its list tag share
  // The flat 64 stands for what is not counted below, such as the root struct and the target text.
  // A new variable-length field in the schema needs a term here, or large packages spill into
  // further segments.
  std::uint64_t words = 64 + text_words(app.compiler_version);
  for (const TileImage& t : app.tiles) {
    words += kElement;
    // Image bytes round up to whole words, so 9 bytes count as 2 words and 4096 as 512. For
    // packages with large images this term dominates the sum.
    for (const Segment& s : t.segments) words += kElement + (s.data.size() + 7) / 8;
  }
  // Iterates over pointers because an initializer list of the vectors themselves would copy all
  // three.
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& b : *list) {
      // Shape entries are 32 bits wide, two to a word, and the extra 2 absorbs the rounding: three
      // entries give 1 + 2 = 3 words where 2 would hold them.
      words += kElement + text_words(b.name) + text_words(b.dtype) + b.shape.size() / 2 + 2 +
               b.slices.size() * 4;
    }
  }
  const HostExchange& h = app.host_exchange;
  words += kElement + h.pages.size() * 3 + h.attach_order.size() / 2 + 2;
  for (const HostCall& c : h.calls) {
    words += kElement * 2 + text_words(c.name) + (c.inputs.size() + c.outputs.size()) * 5 +
             (c.input_batch_ends.size() + c.output_batch_ends.size()) / 2 + 4;
  }
  for (const EntryPoint& e : app.entry_points) words += kElement + text_words(e.name);
  words += app.device_config_writes.size() * 2 + 2;
  for (const TileProfilePlan& p : app.profile_tiles) {
    words += kElement;
    for (const ProfileStep& s : p.steps) {
      words += kElement * 2 + text_words(s.operation) + text_words(s.kernel) +
               s.exchange_activities.size() * 3;
      for (const ProfileMetadata& m : s.metadata) {
        words += kElement + text_words(m.name) + text_words(m.value);
      }
    }
  }
  for (const DebugSymbol& s : app.debug_symbols) words += kElement + text_words(s.name);
  for (const DebugRegion& r : app.debug_regions) words += kElement + text_words(r.name);
  return words;
}

// The message of one package, to be built. Segments are anonymous huge-page mappings: the first
// is sized by `estimate_words`, so a package of many large tile images is laid out in one segment, and
// faulting it in costs a fraction of what 4 KiB pages would. Anonymous mappings arrive zeroed,
// as Cap'n Proto requires of a fresh segment, and nothing needs zeroing again on release.
class PackageMessage final : public capnp::MessageBuilder {
 public:
  explicit PackageMessage(const Application& app) : next_words_(estimate_words(app)) {}

  // Called by Cap'n Proto whenever the message needs room, first when the root is initialised. The
  // returned memory must stay valid and in place until the builder is destroyed, which is why the
  // buffers are kept in `segments_`.
  kj::ArrayPtr<capnp::word> allocateSegment(unsigned minimum_words) override {
    constexpr std::uint64_t kMaxSegmentWords = (std::uint64_t{1} << 29) - 1;
    // The cap limits what the estimate may ask for, but `minimum_words` wins over it, because a
    // segment smaller than the minimum would break the builder's contract. A small estimate is
    // likewise raised to the minimum.
    const std::uint64_t words =
        std::max<std::uint64_t>(minimum_words, std::min(next_words_, kMaxSegmentWords));
    auto buffer = detail::HugePageBuffer::allocate(words * sizeof(capnp::word));
    if (!buffer) throw std::bad_alloc();
    // Taken before the buffer is moved into the vector. The pointer stays good only because moving
    // a HugePageBuffer, here or when the vector grows, leaves its mapping where it is.
    auto* data = reinterpret_cast<capnp::word*>(buffer->data());
    segments_.push_back(std::move(*buffer));
    // Should the estimate fall short, later segments grow with the message, so their number
    // stays small.
    allocated_words_ += words;
    // The next segment is as large as all earlier ones together, so the total doubles each time.
    // An estimate of 1000 words gives segments of 1000, 1000, 2000 and 4000, unless a minimum asks
    // for more or the cap for less.
    next_words_ = allocated_words_;
    return {data, static_cast<std::size_t>(words)};
  }

 private:
  std::uint64_t next_words_;
  std::uint64_t allocated_words_ = 0;
  std::vector<detail::HugePageBuffer> segments_;
};

// Feeds Cap'n Proto's serializer into a descriptor and keeps the operating-system error, which a
// kj exception would only carry as text.
class FdSink final : public kj::OutputStream {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  // Loops until the whole buffer is out, since write(2) may accept only part of it. After a
  // failure some bytes may already have reached the descriptor; undoing that is left to the
  // caller.
  void write(const void* buffer, size_t size) override {
    const auto* at = static_cast<const char*>(buffer);
    while (size > 0) {
      const ssize_t n = ::write(fd_, at, size);
      if (n < 0) {
        // A signal that arrives before any byte is written is no failure, so the same range is
        // tried again.
        if (errno == EINTR) continue;
        // Stored before the throw, because later calls during unwinding could overwrite errno.
        error = std::error_code(errno, std::system_category());
        throw Failed{};
      }
      at += n;
      size -= static_cast<size_t>(n);
    }
  }
  // Carries nothing and is not a kj exception, so a catch of this type takes just the sink's own
  // failure. The cause is read from `error`, so the sink must be declared outside the try block.
  struct Failed {};
  std::error_code error;

 private:
  int fd_;
};

// Fills `message`; Cap'n Proto's own limits surface as its kj::Exception.
void fill_message(const Application& app, capnp::MessageBuilder& message) {
  auto root = message.initRoot<wire::Application>();
  // Schema version, target and tile memory range come from this build's constants and not from the
  // application, so a caller cannot produce a package with a foreign header through these
  // functions.
  root.setSchemaVersion(kSchemaVersion);
  root.setCompilerVersion(text(app.compiler_version));
  // Text::Reader expects a NUL just past the given size, so kTarget must refer to NUL-terminated
  // storage.
  root.setTarget(capnp::Text::Reader(kTarget.data(), kTarget.size()));
  root.setTileMemoryBase(kTileMemoryBase);
  root.setTileMemorySize(kTileMemorySize);
  build_tiles(root.initTiles(app.tiles.size()), app.tiles);
  build_bindings(root.initInputs(app.inputs.size()), app.inputs);
  build_bindings(root.initOutputs(app.outputs.size()), app.outputs);
  build_bindings(root.initWeights(app.weights.size()), app.weights);
  build_host_exchange(root.initHostExchange(), app.host_exchange);

  auto entry_points = root.initEntryPoints(app.entry_points.size());
  for (unsigned i = 0; i < app.entry_points.size(); ++i) {
    entry_points[i].setName(text(app.entry_points[i].name));
    entry_points[i].setCommand(app.entry_points[i].command);
    entry_points[i].setExternalSyncs(app.entry_points[i].external_syncs);
  }
  auto writes = root.initDeviceConfigWrites(app.device_config_writes.size());
  for (unsigned i = 0; i < app.device_config_writes.size(); ++i) {
    writes[i].setOffset(app.device_config_writes[i].offset);
    writes[i].setValue(app.device_config_writes[i].value);
  }
  build_profile_tiles(root.initProfileTiles(app.profile_tiles.size()), app.profile_tiles);
  auto symbols = root.initDebugSymbols(app.debug_symbols.size());
  for (unsigned i = 0; i < app.debug_symbols.size(); ++i) {
    symbols[i].setName(text(app.debug_symbols[i].name));
    symbols[i].setAddress(app.debug_symbols[i].address);
  }
  auto regions = root.initDebugRegions(app.debug_regions.size());
  for (unsigned i = 0; i < app.debug_regions.size(); ++i) {
    const DebugRegion& r = app.debug_regions[i];
    regions[i].setPhysicalTile(r.physical_tile);
    regions[i].setAddress(r.address);
    regions[i].setSize(r.size);
    regions[i].setName(text(r.name));
  }
}

// A built message in the standard stream framing.
std::vector<std::byte> framed(capnp::MessageBuilder& message) {
  // The stream below writes into a fixed array and cannot grow it, so the size has to be exact. It
  // includes the segment table in front of the data, and is valid only while the message is left
  // unchanged.
  std::vector<std::byte> bytes(capnp::computeSerializedSizeInWords(message) * sizeof(capnp::word));
  kj::ArrayOutputStream out(kj::arrayPtr(reinterpret_cast<kj::byte*>(bytes.data()), bytes.size()));
  capnp::writeMessage(out, message);
  return bytes;
}

}  // namespace

// Works with any MessageBuilder, so a caller may choose the allocation. After an error the message
// may be partly filled and should be discarded.
std::expected<void, PackageError> build_package(const Application& app, capnp::MessageBuilder& message) {
  return detail::capnp_guard([&]() -> std::expected<void, PackageError> {
    fill_message(app, message);
    return {};
  });
}

// Framing runs under the same guard as filling, so a kj exception from either step is handled in
// one place. The message and the returned vector exist side by side for a moment, which roughly
// doubles the memory needed for large images.
std::expected<std::vector<std::byte>, PackageError> package_bytes(const Application& app) {
  PackageMessage message(app);
  return detail::capnp_guard([&]() -> std::expected<std::vector<std::byte>, PackageError> {
    fill_message(app, message);
    return framed(message);
  });
}

std::expected<std::vector<std::byte>, PackageError> checked_package_bytes(const Application& app) {
  auto bytes = package_bytes(app);
  if (!bytes) return bytes;
  // The decoded application is dropped; only whether the read succeeds matters. The input merely
  // views `bytes`, which therefore has to outlive it.
  auto read = Application::read(std::make_unique<MemoryInput>(std::span<const std::byte>(*bytes)));
  if (!read) return std::unexpected(std::move(read.error()));
  return bytes;
}

// Leaves the descriptor open and writes from its current position. A failed write is reported
// without a path, as only the descriptor is known here.
std::expected<void, PackageError> write_package(const Application& app, int fd) {
  PackageMessage message(app);
  // The message is complete before the first byte goes out, so an application that cannot be built
  // leaves the descriptor untouched.
  if (auto built = build_package(app, message); !built) return built;
  FdSink sink(fd);
  try {
    capnp::writeMessage(sink, message);
  } catch (const FdSink::Failed&) {
    return std::unexpected(sink.error);
  }
  return {};
}

std::expected<void, PackageError> write_package(const Application& app, const std::filesystem::path& path) {
  auto file = AtomicFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_package(app, file->fd()); !written) {
    // The descriptor has no name; the file does.
    if (const IoError* io = written.error().io_error()) return std::unexpected(PackageError::io(io->code, path.string()));
    return written;
  }
  return file->commit();
}

// The check comes before AtomicFile::create, so a refused application creates no temporary. The
// bytes written are the very ones that were read back, not a second serialization.
std::expected<void, PackageError> write_checked_package(const Application& app,
                                                        const std::filesystem::path& path) {
  auto bytes = checked_package_bytes(app);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto file = AtomicFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  FdSink sink(file->fd());
  try {
    sink.write(bytes->data(), bytes->size());
  } catch (const FdSink::Failed&) {
    return std::unexpected(PackageError::io(sink.error, path.string()));
  }
  return file->commit();
}

}  // namespace kiv_package
