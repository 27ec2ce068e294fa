/*
 * Answers from Python which debug symbol and regions an address of a tile falls in. A query
 * reaches the C++ Symbolizer through native(), and symbol_hit() and region_hits() wrap the
 * pointers it returns together with the Python object that owns the tables. A record read from a
 * hit keeps that hit alive, and the hit keeps the Symbolizer, so the chain of references must stay
 * whole for the pointers to stay valid. Hits and locations compare by the records they point to,
 * not by address.
 */
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "kiv_package/symbolizer.hpp"
#include "records.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace {

// Answers point into the Symbolizer that gave them; each holds its Python object so that they
// stay valid after the caller drops it.
struct SymbolHitObject {
  py::object symbolizer;
  // Borrowed from the symbolizer's tables and not freed here. The repr and the comparison follow
  // it without a test, so it must point to a record.
  const DebugSymbol* symbol;
  std::uint32_t offset;
  std::uint32_t size;
};

struct RegionHitObject {
  py::object symbolizer;
  // Borrowed in the same way as a symbol hit's pointer, and followed without a null test.
  const DebugRegion* region;
  std::uint32_t offset;
};

// Holds finished Python objects, so reading `symbol` twice gives the same SymbolHit. It needs no
// reference to the Symbolizer itself: the hits inside carry theirs, and a location with None and
// an empty list points at nothing.
struct LocationObject {
  py::object symbol;  // SymbolHit or None
  py::list regions;   // RegionHit, innermost first
};

// The offset and size are copied out of `hit`, which may be a temporary of the caller; what
// outlives the call is the pointer, kept valid by `symbolizer`.
py::object symbol_hit(const py::object& symbolizer, const std::optional<SymbolHit>& hit) {
  if (!hit) return py::none();
  return py::cast(SymbolHitObject{symbolizer, hit->symbol, hit->offset, hit->size});
}

py::list region_hits(const py::object& symbolizer, const std::vector<RegionHit>& hits) {
  // A list made with a size starts with empty slots, which Python code must not see. The loop
  // fills them all before the list is returned, in the order of `hits`, so innermost first is
  // kept.
  py::list out(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    out[i] = py::cast(RegionHitObject{symbolizer, hits[i].region, hits[i].offset});
  }
  return out;
}

// The methods take self as a py::object because the hits must hold it, so its type is checked by
// this cast and not by pybind11's argument matching. The reference is good while `self` lives,
// which covers the call it is used in.
const Symbolizer& native(const py::object& self) { return self.cast<const Symbolizer&>(); }

using Tile = U32<"tile">;
using Address = U32<"address">;

// Offsets are shown in hexadecimal: 16 gives "offset=0x10".
std::string offset_repr(std::uint32_t offset) { return "offset=" + repr_of(offset, FieldFormat::Hex); }

}  // namespace

void bind_symbolizer(py::module_& m) {
  py::class_<SymbolHitObject>(m, "SymbolHit", "The debug symbol an address falls in.")
      .def_property_readonly(
          "symbol",
          [](const py::object& self) {
            // reference_internal hands out the record without a copy and ties it to `self`, the
            // hit. The hit holds the Symbolizer, so `s = hit.symbol; del hit` leaves s usable. The
            // getter takes a py::object rather than the struct because the policy needs that
            // parent.
            return py::cast(self.cast<const SymbolHitObject&>().symbol,
                            py::return_value_policy::reference_internal, self);
          },
          "DebugSymbol: the symbol covering the address asked.")
      .def_readonly("offset", &SymbolHitObject::offset, "int: the address minus the symbol's address.")
      .def_readonly("size", &SymbolHitObject::size,
                    "int: the bytes the symbol covers on the tile asked, from its address (offset < size).")
      .def("__repr__",
           [](const SymbolHitObject& hit) {
             return "SymbolHit(symbol=" + repr_record(*hit.symbol) + ", " + offset_repr(hit.offset) +
                    ", size=" + repr_of(hit.size, FieldFormat::Hex) + ")";
           },
           "The symbol, the offset and the size.")
      .def("__eq__",
           [](const SymbolHitObject& hit, const py::object& other) -> py::object {
             // NotImplemented, not False, lets Python ask the other operand and then fall back to
             // identity. The singleton is borrowed, which adds the reference that the returned
             // object will give up.
             if (!py::isinstance<SymbolHitObject>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& b = other.cast<const SymbolHitObject&>();
             // The pointers are followed, so hits from two Symbolizers built of equal tables are
             // equal although their records lie at different addresses.
             return py::bool_(*hit.symbol == *b.symbol && hit.offset == b.offset && hit.size == b.size);
           },
           "Equal symbols, offsets and sizes.")
      .attr("__module__") = "kiv_package";

  py::class_<RegionHitObject>(m, "RegionHit", "A debug region that contains an address.")
      .def_property_readonly(
          "region",
          [](const py::object& self) {
            // The same tie as for a symbol: the region record keeps this hit alive, and through it
            // the tables.
            return py::cast(self.cast<const RegionHitObject&>().region,
                            py::return_value_policy::reference_internal, self);
          },
          "DebugRegion: the region.")
      .def_readonly("offset", &RegionHitObject::offset, "int: the address minus the region's address.")
      .def("__repr__",
           [](const RegionHitObject& hit) {
             return "RegionHit(region=" + repr_record(*hit.region) + ", " + offset_repr(hit.offset) + ")";
           },
           "The region and the offset.")
      .def("__eq__",
           [](const RegionHitObject& hit, const py::object& other) -> py::object {
             if (!py::isinstance<RegionHitObject>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& b = other.cast<const RegionHitObject&>();
             // The region is compared by its contents. The Symbolizer it came from plays no part.
             return py::bool_(*hit.region == *b.region && hit.offset == b.offset);
           },
           "Equal regions and offsets.")
      .attr("__module__") = "kiv_package";

  py::class_<LocationObject>(m, "Location", "Everything the debug tables say about one address of one tile.")
      .def_readonly("symbol", &LocationObject::symbol, "SymbolHit | None: the symbol the address falls in.")
      .def_readonly("regions", &LocationObject::regions, "list[RegionHit]: the regions holding it, innermost first.")
      .def("__repr__",
           [](const LocationObject& location) {
             // Python's own repr does the nesting: a missing symbol prints as None, and the list
             // calls RegionHit's __repr__ for its items.
             return "Location(symbol=" + std::string(py::repr(location.symbol)) +
                    ", regions=" + std::string(py::repr(location.regions)) + ")";
           },
           "The symbol and the regions.")
      .def("__eq__",
           [](const LocationObject& location, const py::object& other) -> py::object {
             if (!py::isinstance<LocationObject>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& b = other.cast<const LocationObject&>();
             // equal() is Python's ==, so this ends in the __eq__ of the hits. Lists must agree in
             // length and order, and a SymbolHit against None comes out False because its
             // NotImplemented falls back to identity.
             return py::bool_(location.symbol.equal(b.symbol) && location.regions.equal(b.regions));
           },
           "Equal symbols and regions.")
      .attr("__module__") = "kiv_package";

  // Construction may index large tables, so the call guard lets other Python threads run
  // meanwhile. pybind11 converts `app` before the guard releases the GIL, which is why the lambda
  // body may use nothing but C++ data.
  py::class_<Symbolizer>(m, "Symbolizer",
                         R"(Maps a tile's addresses (program counters, data addresses) to debug symbols and
regions. Built once from a package, then asked many times; it keeps its own copy of the
debug tables, so it stays valid after the Application is gone.)")
      .def(py::init([](RecordRef<Application, "app"> app) { return Symbolizer(*app); }), py::arg("app"),
           py::call_guard<py::gil_scoped_release>(),
           "Indexes the debug symbols and regions of `app`.")
      .def(
          "symbol_at",
          [](const py::object& self, Tile tile, Address address) {
            // `self` is passed twice in effect: as the tables to search and as the owner the hit
            // will hold. The GIL stays held, since the answer is built as a Python object at once.
            return symbol_hit(self, native(self).symbol_at(tile, address));
          },
          py::arg("tile"), py::arg("address"),
          R"(The symbol covering `address` on `tile`, or None: the one with the greatest address at
or below it (the first in package order among symbols at one address), which covers its address
up to the next symbol's address and never past the end of the tile's segment that holds its
address (the first such segment in package order). An address in no segment of the tile, or
past its symbol's end, has none.)")
      .def(
          "regions_at",
          [](const py::object& self, Tile tile, Address address) {
            // The vector of hits is a temporary, but its region pointers lead into the tables of
            // `self`, so wrapping them before it dies is enough.
            return region_hits(self, native(self).regions_at(tile, address));
          },
          py::arg("tile"), py::arg("address"),
          R"(Every region of `tile` (or of every tile, physical_tile 0xFFFFFFFF) that contains
`address`: innermost (smallest) first, ties in package order.)")
      .def(
          "locate",
          [](const py::object& self, Tile tile, Address address) {
            // One native lookup gives both parts. `location` ends with this call, and the objects
            // made from it keep just the pointers into the tables and copies of the numbers.
            const Location location = native(self).locate(tile, address);
            return LocationObject{symbol_hit(self, location.symbol), region_hits(self, location.regions)};
          },
          py::arg("tile"), py::arg("address"), "The symbol and the regions of `address` on `tile`.")
      .def_property_readonly(
          "symbols",
          [](const py::object& self) { return list_of(native(self).symbols()); },
          "list[DebugSymbol]: a copy of the debug symbols it answers from.")
      .def_property_readonly(
          "regions",
          [](const py::object& self) { return list_of(native(self).regions()); },
          "list[DebugRegion]: a copy of the debug regions it answers from.")
      .def("__repr__",
           [](const Symbolizer& s) {
             // Gives the counts rather than the records, so the repr stays one short line for
             // tables of any length.
             return "Symbolizer(" + std::to_string(s.symbols().size()) + " symbols, " +
                    std::to_string(s.regions().size()) + " regions)";
           },
           "How many symbols and regions it holds.")
      .attr("__module__") = "kiv_package";
}

}  // namespace kiv_package::python
