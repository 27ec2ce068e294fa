// Operations on a read package, each next to the least it could cost:
//   assemble_into/images: every tile of the images workload assembled into its place in one
//            device-sized buffer (as a runtime fills pinned memory), next to
//   memcpy/images:        a plain memcpy of every segment's data into the same places: the one
//            copy no loader can avoid (assembly also zero-fills each segment's 24 KiB tail);
//   assemble/images:      the same with a fresh std::vector per tile (assemble_tile_image).
//   place/images:  the workload's input, output and weights (207 MiB in 8 KiB slices) placed
//            from host buffers into the device-sized buffer with place_tensor, next to
//   memcpy_place/images:  a plain memcpy of every slice to the same place;
//   gather/images, memcpy_gather/images: the same the other way, with gather_tensor;
//   load_images/images:   every tile's image with the input and weights placed, one at a time
//            (what kivpkg image --all and the Python load_images do).
//   locate/<layout>: 10 million Symbolizer::locate calls on 100,000 symbols and 10,000 regions
//            (two layouts, see debug_tables), at random addresses of the tile memory window on
//            random tiles; symbol_at and regions_at alone, and building the Symbolizer, for the
//            parts.
// Every benchmark runs its work once untimed first, so buffers are backed and caches warm.

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kiv_package/application.hpp"
#include "kiv_package/binding_size.hpp"
#include "kiv_package/symbolizer.hpp"
#include "kiv_package/tensor_io.hpp"
#include "kiv_package/tile_image.hpp"
#include "workloads.hpp"

namespace {

using namespace kiv_package;
using namespace kiv_bench;

// Anonymous memory advised for transparent huge pages, touched once so it is backed.
struct HugeBuffer {
  explicit HugeBuffer(std::size_t n) : size(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, n, MADV_HUGEPAGE);
    data = static_cast<std::byte*>(p);
    std::memset(data, 0x5a, n);
  }
  ~HugeBuffer() { ::munmap(data, size); }
  std::byte* data;
  std::size_t size;
};

const Application& images() {
  static const Application app = [] {
    auto input = FileInput::open(images_path());
    if (!input) throw std::runtime_error("cannot open " + images_path().string() + " (run make_workloads)");
    auto read = Application::read(std::move(*input));
    if (!read) throw std::runtime_error(read.error().debug());
    return std::move(*read);
  }();
  return app;
}

std::uint64_t image_bytes(const Application& app) {
  std::uint64_t bytes = 0;
  for (const TileImage& tile : app.tiles) bytes += tile_image_size(tile);
  return bytes;
}

void BM_AssembleInto(benchmark::State& state) {
  const Application& app = images();
  const std::uint64_t bytes = image_bytes(app);
  HugeBuffer device(bytes);
  const auto once = [&] {
    std::span<std::byte> rest(device.data, device.size);
    for (const TileImage& tile : app.tiles) {
      auto written = assemble_tile_image_into(tile, kTileMemoryBase, rest);
      if (!written) throw std::runtime_error(written.error().debug());
      rest = rest.subspan(*written);
    }
    benchmark::DoNotOptimize(device.data);
    benchmark::ClobberMemory();
  };
  once();
  for (auto _ : state) once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Memcpy(benchmark::State& state) {
  const Application& app = images();
  const std::uint64_t bytes = image_bytes(app);
  std::uint64_t data_bytes = 0;
  HugeBuffer device(bytes);
  const auto once = [&] {
    std::byte* at = device.data;
    data_bytes = 0;
    for (const TileImage& tile : app.tiles) {
      for (const Segment& segment : tile.segments) {
        std::memcpy(at + (segment.address - kTileMemoryBase), segment.data.data(), segment.data.size());
        data_bytes += segment.data.size();
      }
      at += tile_image_size(tile);
    }
    benchmark::DoNotOptimize(device.data);
    benchmark::ClobberMemory();
  };
  once();
  for (auto _ : state) once();
  // The same figure as the assembly's, so the two rates compare as times do.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["copied_MiB"] = static_cast<double>(data_bytes) / (1 << 20);
}

void BM_Assemble(benchmark::State& state) {
  const Application& app = images();
  const std::uint64_t bytes = image_bytes(app);
  const auto once = [&] {
    for (const TileImage& tile : app.tiles) {
      auto image = assemble_tile_image(tile);
      if (!image) throw std::runtime_error(image.error().debug());
      benchmark::DoNotOptimize(image->data());
    }
  };
  once();
  for (auto _ : state) once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The workload's tensors with host buffers of their size holding bytes that are never zero,
// and the device-sized buffer that holds every tile's memory, tile t at t * kTileMemorySize.
struct TensorWorkload {
  TensorWorkload() : device(std::size_t{kTiles} * kTileMemorySize) {
    const Application& app = images();
    for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
      for (const Binding& binding : *list) {
        tensors.push_back(&binding);
        hosts.emplace_back(*binding_size(binding), std::byte{0x3c});
        for (const RegionSlice& slice : binding.slices) bytes += slice.size;
      }
    }
    if (tensors.size() != 3 || bytes == 0) {
      throw std::runtime_error("images has no tensors: rerun make_workloads images");
    }
  }
  std::optional<WritableTileBytes> tile(std::uint32_t t) const {
    if (t >= kTiles) return std::nullopt;
    return WritableTileBytes{kTileMemoryBase, {device.data + std::size_t{t} * kTileMemorySize, kTileMemorySize}};
  }
  std::byte* at(const RegionSlice& slice) const {
    return device.data + std::size_t{slice.tile} * kTileMemorySize + (slice.tile_address - kTileMemoryBase);
  }

  std::vector<const Binding*> tensors;
  std::vector<std::vector<std::byte>> hosts;
  std::uint64_t bytes = 0;
  HugeBuffer device;
};

template <typename Once>
void run_tensors(benchmark::State& state, const TensorWorkload& w, Once once) {
  once();
  for (auto _ : state) once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
  state.counters["tensor_MiB"] = static_cast<double>(w.bytes) / (1 << 20);
}

void BM_Place(benchmark::State& state) {
  const TensorWorkload w;
  const WritableTileMemory memory = [&](std::uint32_t t) { return w.tile(t); };
  run_tensors(state, w, [&] {
    for (std::size_t i = 0; i < w.tensors.size(); ++i) {
      auto placed = place_tensor(*w.tensors[i], w.hosts[i], memory);
      if (!placed) throw std::runtime_error(placed.error().debug());
    }
    benchmark::ClobberMemory();
  });
}

void BM_MemcpyPlace(benchmark::State& state) {
  const TensorWorkload w;
  run_tensors(state, w, [&] {
    for (std::size_t i = 0; i < w.tensors.size(); ++i) {
      for (const RegionSlice& slice : w.tensors[i]->slices) {
        std::memcpy(w.at(slice), w.hosts[i].data() + slice.file_offset, slice.size);
      }
    }
    benchmark::ClobberMemory();
  });
}

void BM_Gather(benchmark::State& state) {
  TensorWorkload w;
  const TileMemory memory = [&](std::uint32_t t) -> std::optional<TileBytes> {
    const auto tile = w.tile(t);
    if (!tile) return std::nullopt;
    return TileBytes{tile->base, tile->bytes};
  };
  run_tensors(state, w, [&] {
    for (std::size_t i = 0; i < w.tensors.size(); ++i) {
      auto gathered = gather_tensor(*w.tensors[i], memory, w.hosts[i]);
      if (!gathered) throw std::runtime_error(gathered.error().debug());
    }
    benchmark::ClobberMemory();
  });
}

void BM_MemcpyGather(benchmark::State& state) {
  TensorWorkload w;
  run_tensors(state, w, [&] {
    for (std::size_t i = 0; i < w.tensors.size(); ++i) {
      for (const RegionSlice& slice : w.tensors[i]->slices) {
        std::memcpy(w.hosts[i].data() + slice.file_offset, w.at(slice), slice.size);
      }
    }
    benchmark::ClobberMemory();
  });
}

void BM_LoadImages(benchmark::State& state) {
  const Application& app = images();
  const TensorWorkload w;
  const std::vector<HostTensor> loaded{{w.tensors[0], w.hosts[0]}, {w.tensors[2], w.hosts[2]}};
  const std::uint64_t bytes = image_bytes(app);
  const auto once = [&] {
    auto done = load_images(app, loaded, kTileMemoryBase, [](const TileImage&, std::span<const std::byte> image) {
      benchmark::DoNotOptimize(image.data());
      return std::expected<void, PackageError>{};
    });
    if (!done) throw std::runtime_error(done.error().debug());
  };
  once();
  for (auto _ : state) once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

constexpr std::uint32_t kSymbols = 100'000;
constexpr std::uint32_t kRegions = 10'000;
constexpr std::size_t kLookUps = 10'000'000;
constexpr std::size_t kQueries = 1 << 20;  // distinct queries, cycled through

std::uint32_t uniform(std::mt19937& random, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
}

// 100,000 symbols at random addresses of the tile memory window (functions of many kernels),
// and 10,000 regions laid out one of two ways:
//   program: as a compiler lays out a program: a code section of every tile (0xFFFFFFFF) holding
//            64 code groups of 2 KiB, and on each tile about 7 disjoint buffers of 1 to 16 KiB;
//   random:  500 regions of every tile and 9,500 on random tiles, anywhere in the window,
//            256 bytes to 16 KiB, overlapping freely: a look-up finds about 6.5 regions.
Application debug_tables(bool random_regions) {
  std::mt19937 random(42);
  Application a;
  a.debug_symbols.reserve(kSymbols);
  for (std::uint32_t i = 0; i < kSymbols; ++i) {
    a.debug_symbols.push_back(
        {"kernel_" + std::to_string(i), uniform(random, kTileMemoryBase, kTileMemoryEnd - 1)});
  }
  // Every tile holds the window in two segments, so symbols cover what they would in a package.
  const std::uint32_t middle = kTileMemoryBase + (kTileMemoryEnd - kTileMemoryBase) / 2;
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    TileImage& tile = a.tiles.emplace_back();
    tile.physical_tile = t;
    tile.segments.resize(2);
    tile.segments[0].address = kTileMemoryBase;
    tile.segments[0].memory_size = middle - kTileMemoryBase;
    tile.segments[1].address = middle;
    tile.segments[1].memory_size = kTileMemoryEnd - middle;
  }
  a.debug_regions.reserve(kRegions);
  const auto add = [&](std::uint32_t tile, std::uint32_t address, std::uint32_t size) {
    a.debug_regions.push_back(
        {tile, address, size, "region_" + std::to_string(a.debug_regions.size())});
  };
  if (random_regions) {
    for (std::uint32_t i = 0; i < kRegions; ++i) {
      const std::uint32_t size = uniform(random, 0x100, 0x4000);
      add(i < 500 ? kAnyTile : uniform(random, 0, kTiles - 1),
          uniform(random, kTileMemoryBase, kTileMemoryEnd - size), size);
    }
    return a;
  }
  constexpr std::uint32_t kGroups = 64;
  constexpr std::uint32_t kGroupSize = 0x800;
  add(kAnyTile, kTileMemoryBase, kGroups * kGroupSize);
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    add(kAnyTile, kTileMemoryBase + g * kGroupSize, kGroupSize);
  }
  const std::uint32_t data_start = kTileMemoryBase + kGroups * kGroupSize;
  std::vector<std::uint32_t> next(kTiles, data_start);
  while (a.debug_regions.size() < kRegions) {
    const std::uint32_t tile = uniform(random, 0, kTiles - 1);
    const std::uint32_t gap = uniform(random, 0, 0x4000);
    const std::uint32_t size = uniform(random, 0x400, 0x4000);
    if (next[tile] + gap + size > kTileMemoryEnd) continue;
    add(tile, next[tile] + gap, size);
    next[tile] += gap + size;
  }
  return a;
}

struct Query {
  std::uint32_t tile;
  std::uint32_t address;
};

const std::vector<Query>& queries() {
  static const std::vector<Query> q = [] {
    std::mt19937 random(7);
    std::vector<Query> out(kQueries);
    for (Query& query : out) {
      query = {uniform(random, 0, kTiles - 1), uniform(random, kTileMemoryBase, kTileMemoryEnd - 1)};
    }
    return out;
  }();
  return q;
}

// Runs `look_up` kLookUps times per iteration over the cycled queries.
template <typename LookUp>
void run_look_ups(benchmark::State& state, LookUp look_up) {
  const std::vector<Query>& q = queries();
  std::uint64_t found = 0;
  const auto once = [&] {
    found = 0;
    for (std::size_t i = 0; i < kLookUps; ++i) {
      const Query& query = q[i & (kQueries - 1)];
      found += look_up(query);
    }
    benchmark::DoNotOptimize(found);
  };
  once();
  for (auto _ : state) once();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLookUps));
  state.counters["found_per_look_up"] = static_cast<double>(found) / kLookUps;
}

void BM_Locate(benchmark::State& state, bool random_regions) {
  const Symbolizer symbolizer(debug_tables(random_regions));
  run_look_ups(state, [&](const Query& q) {
    const Location location = symbolizer.locate(q.tile, q.address);
    return std::uint64_t{location.symbol.has_value()} + location.regions.size();
  });
}

void BM_SymbolAt(benchmark::State& state) {
  const Symbolizer symbolizer(debug_tables(false));
  run_look_ups(state, [&](const Query& q) {
    return std::uint64_t{symbolizer.symbol_at(q.tile, q.address).has_value()};
  });
}

void BM_RegionsAt(benchmark::State& state, bool random_regions) {
  const Symbolizer symbolizer(debug_tables(random_regions));
  run_look_ups(state, [&](const Query& q) {
    return std::uint64_t{symbolizer.regions_at(q.tile, q.address).size()};
  });
}

void BM_BuildSymbolizer(benchmark::State& state) {
  const Application app = debug_tables(true);
  for (auto _ : state) {
    Symbolizer symbolizer(app);
    benchmark::DoNotOptimize(&symbolizer);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kSymbols + kRegions)));
}

void register_all() {
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  };
  configure(benchmark::RegisterBenchmark("assemble_into/images", BM_AssembleInto));
  configure(benchmark::RegisterBenchmark("memcpy/images", BM_Memcpy));
  configure(benchmark::RegisterBenchmark("assemble/images", BM_Assemble));
  configure(benchmark::RegisterBenchmark("place/images", BM_Place));
  configure(benchmark::RegisterBenchmark("memcpy_place/images", BM_MemcpyPlace));
  configure(benchmark::RegisterBenchmark("gather/images", BM_Gather));
  configure(benchmark::RegisterBenchmark("memcpy_gather/images", BM_MemcpyGather));
  configure(benchmark::RegisterBenchmark("load_images/images", BM_LoadImages));
  for (const bool random_regions : {false, true}) {
    const std::string layout = random_regions ? "/random" : "/program";
    configure(benchmark::RegisterBenchmark(("locate" + layout).c_str(), BM_Locate, random_regions));
    configure(
        benchmark::RegisterBenchmark(("regions_at" + layout).c_str(), BM_RegionsAt, random_regions));
  }
  configure(benchmark::RegisterBenchmark("symbol_at", BM_SymbolAt));
  configure(benchmark::RegisterBenchmark("build_symbolizer", BM_BuildSymbolizer));
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
