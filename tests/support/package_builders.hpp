#pragma once

// The builders every fixture writer shares: the tests' support, the Python fixtures and the fuzz
// corpus. They fill records through the schema's own Cap'n Proto builders, never our writer, so
// a fixture stays independent of the reader and writer it checks. Only Cap'n Proto and the
// generated schema are needed, so tools outside the test binaries can link this file alone.
// Not bench/make_workloads.cpp: the read benchmarks time packages as our writer lays them out.

#include <cstdint>
#include <initializer_list>

#include <capnp/message.h>

#include "kiv_package/application.capnp.h"

namespace kiv_package::testing {

namespace wire = application_capnp;

// Sets the four header fields to the one accepted layout.
void set_valid_header(wire::Application::Builder root);

// A root with the accepted header, compiler "kivc 1.0" and one tile image (tile 0, no
// segments): the smallest package that passes every rule.
wire::Application::Builder minimal_package(capnp::MallocMessageBuilder& message);

// Data fields only: the order of the calls does not change the bytes of the message.
void set_segment(wire::Segment::Builder s, std::uint32_t address, std::uint32_t memory_size,
                 std::uint32_t flags = 0);
void set_slice(wire::RegionSlice::Builder s, std::uint32_t tile, std::uint32_t tile_address,
               std::uint64_t file_offset, std::uint64_t size);
void set_host_slice(wire::HostSlice::Builder s, std::uint32_t page, std::uint64_t page_offset,
                    std::uint64_t file_offset, std::uint64_t size);
void set_page(wire::HostPage::Builder p, std::uint32_t index, std::uint64_t size);

// Name, dtype and shape, written in that order (texts and lists are laid out as they are set).
void set_binding(wire::Binding::Builder b, const char* name, const char* dtype,
                 std::initializer_list<std::uint32_t> shape);
void set_symbol(wire::DebugSymbol::Builder s, const char* name, std::uint32_t address);
void set_region(wire::DebugRegion::Builder r, std::uint32_t physical_tile, std::uint32_t address,
                std::uint32_t size, const char* name);

}  // namespace kiv_package::testing
