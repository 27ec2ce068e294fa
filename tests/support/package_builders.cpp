/*
 * Fills records of the package schema in place: each function takes a builder that already lives
 * in the caller's message and sets its plain fields. The caller sizes the lists first and hands
 * over single elements, so nested lists such as a binding's slices or a segment's data stay the
 * caller's job. A field not set here keeps the schema's default. minimal_package starts from the
 * root and goes through set_valid_header, which other fixtures call on a root of their own.
 */
#include "support/package_builders.hpp"

namespace kiv_package::testing {

void set_valid_header(wire::Application::Builder root) {
  root.setSchemaVersion(5);
  root.setTarget("kiv30");
  // Base and size span the window from 0x4c000 up to 0xe8000.
  root.setTileMemoryBase(0x4c000);
  root.setTileMemorySize(0x9c000);
}

// The returned builder points into `message`, which must outlive it.
wire::Application::Builder minimal_package(capnp::MallocMessageBuilder& message) {
  auto root = message.initRoot<wire::Application>();
  set_valid_header(root);
  root.setCompilerVersion("kivc 1.0");
  root.initTiles(1)[0].setPhysicalTile(0);
  return root;
}

void set_segment(wire::Segment::Builder s, std::uint32_t address, std::uint32_t memory_size,
                 std::uint32_t flags) {
  s.setAddress(address);
  s.setMemorySize(memory_size);
  s.setFlags(flags);
}

void set_slice(wire::RegionSlice::Builder s, std::uint32_t tile, std::uint32_t tile_address,
               std::uint64_t file_offset, std::uint64_t size) {
  s.setTile(tile);
  s.setTileAddress(tile_address);
  s.setFileOffset(file_offset);
  s.setSize(size);
}

void set_host_slice(wire::HostSlice::Builder s, std::uint32_t page, std::uint64_t page_offset,
                    std::uint64_t file_offset, std::uint64_t size) {
  s.setPage(page);
  s.setPageOffset(page_offset);
  s.setFileOffset(file_offset);
  s.setSize(size);
}

void set_page(wire::HostPage::Builder p, std::uint32_t index, std::uint64_t size) {
  p.setIndex(index);
  p.setSize(size);
}

void set_binding(wire::Binding::Builder b, const char* name, const char* dtype,
                 std::initializer_list<std::uint32_t> shape) {
  b.setName(name);
  b.setDtype(dtype);
  b.setShape(shape);
}

void set_symbol(wire::DebugSymbol::Builder s, const char* name, std::uint32_t address) {
  s.setName(name);
  s.setAddress(address);
}

void set_region(wire::DebugRegion::Builder r, std::uint32_t physical_tile, std::uint32_t address,
                std::uint32_t size, const char* name) {
  r.setPhysicalTile(physical_tile);
  r.setAddress(address);
  r.setSize(size);
  r.setName(name);
}

}  // namespace kiv_package::testing
