// triage(): how each tile ended a run, from its tile memory (a mapping of buffers or a folder of
// dumps, read by the library's TileDumpFolder) and the run's profile report. Buffers are taken
// with the GIL held; the reading runs without it.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "held_buffer.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/tile_dumps.hpp"
#include "kiv_package/triage.hpp"
#include "result_class.hpp"

namespace kiv_package::python {

namespace {

using AppArg = RecordRef<Application, "app">;

// Memory comes either from a folder or from a mapping. Both ways end in a lookup from tile number
// to bytes plus a list of the tiles there are, and the same library call does the rest.
Triage triage_of(AppArg app, py::object memory, py::object profile, U32<"load_base"> load_base, py::object fill) {
  // Stays null when no profile is given. Otherwise it points into the Python object, which the
  // `profile` argument keeps alive while the GIL is released.
  const ProfileReport* report = nullptr;
  if (!profile.is_none()) {
    if (!py::isinstance<ProfileReport>(profile)) {
      throw py::type_error("profile must be ProfileReport or None, not " + type_name_of(profile));
    }
    report = &profile.cast<const ProfileReport&>();
  }
  TriageOptions options;
  // With None, options.fill keeps the state TriageOptions starts with, so "no fill" stays distinct
  // from a fill of 0.
  if (!fill.is_none()) {
    const std::uint32_t byte = checked_u32(fill, "fill");
    // The range is tested on the 32-bit value, before the narrowing below: 256 would otherwise
    // turn into 0 unnoticed.
    if (byte > 0xFF) throw py::value_error("fill must lie in 0..255, not " + std::to_string(byte));
    options.fill = static_cast<std::uint8_t>(byte);
  }

  // Outlives both branches and their unlocked scopes, so that an error in it is raised at the end
  // with the GIL held.
  std::expected<Triage, PackageError> result;
  // Tested ahead of the mapping, so an object that has both __fspath__ and items() counts as a
  // folder.
  if (PyUnicode_Check(memory.ptr()) || py::hasattr(memory, "__fspath__")) {
    // In the file system's own bytes, as write() takes a path: a str or bytes path alike.
    const auto os = py::module_::import("os");
    // Kept beside the encoded form because an error has to show the path as str or bytes,
    // whichever this is.
    const py::object given = os.attr("fspath")(memory);
    auto folder = TileDumpFolder::open(os.attr("fsencode")(given).cast<std::string>());
    // The folder and its dumps are the caller's, not the package's: a plain OSError, its path
    // in the type the caller gave (a str or bytes).
    const auto raise_for_dumps = [&](const PackageError& error) {
      // Errors that are not about files have no IoError and go the usual way, as package errors.
      const IoError* io = error.io_error();
      if (io == nullptr) raise_package_error(error);
      const py::bytes path(io->path);
      // fsdecode undoes fsencode, so a name with undecodable bytes still comes back as the str
      // that Python itself would use for it.
      raise_os_error(*io, PyBytes_Check(given.ptr()) ? py::object(path) : py::object(os.attr("fsdecode")(path)));
    };
    // The lambda has to leave by an exception here, since `folder` is used as a valid value right
    // after.
    if (!folder) raise_for_dumps(folder.error());
    // The lookup answers for one tile number at a time and cannot say which tiles exist, so the
    // list is given separately.
    options.memory_tiles = folder->tiles();
    {
      py::gil_scoped_release unlocked;
      // The dumps are read through this lookup during the triage. A lookup can return bytes or
      // nothing, so a read that fails is noted in the folder.
      result = triage(*app, folder->memory(load_base), report, options);
    }
    // Looked at before `result`: a dump that could not be read is raised as such, whatever the
    // triage made of the gap.
    if (folder->error()) raise_for_dumps(*folder->error());
  } else {
    // PyMapping_Check is also true for a list, which has no items(), so that method is asked for
    // as well. A dict passes without either test.
    if (!PyDict_Check(memory.ptr()) && !(PyMapping_Check(memory.ptr()) && py::hasattr(memory, "items"))) {
      throw py::type_error("memory must be a dict of tile numbers to buffers or a folder path, not " +
                           type_name_of(memory));
    }
    // Every buffer taken once, up front: the reading then needs nothing from Python.
    std::vector<std::unique_ptr<HeldBuffer>> held;
    std::unordered_map<std::uint32_t, TileBytes> tiles;
    std::vector<std::uint32_t> given;
    for (const auto item : memory.attr("items")()) {
      const auto pair = py::reinterpret_borrow<py::sequence>(item);
      const std::uint32_t tile = checked_u32(pair[0], "memory's tile numbers");
      // The buffer object holds the export that the view in `tiles` points into, so `held` must
      // outlive the triage.
      held.push_back(std::make_unique<HeldBuffer>(pair[1], PyBUF_C_CONTIGUOUS,
                                                  "triage() memory needs a C-contiguous buffer"));
      // A dict has no key twice, but another mapping's items() may repeat a tile; the last buffer
      // is then the one read.
      tiles.insert_or_assign(tile, TileBytes{load_base, held.back()->bytes()});
      given.push_back(tile);
    }
    options.memory_tiles = given;
    // Declared after the containers, and so destroyed before them: the GIL is back by the time
    // `held` gives up its buffers, which calls Python.
    py::gil_scoped_release unlocked;
    result = triage(
        *app,
        [&](std::uint32_t tile) -> std::optional<TileBytes> {
          // Runs without the GIL and looks at nothing but the C++ map. A tile without a buffer
          // gives nullopt rather than an error.
          const auto found = tiles.find(tile);
          if (found == tiles.end()) return std::nullopt;
          return found->second;
        },
        report, options);
  }
  // Both branches meet here with the GIL held, which raising the error as a Python exception
  // needs.
  return value_or_raise(std::move(result));
}

}  // namespace

void bind_triage(py::module_& m) {
  bind_enum<DumpStatus>(m);
  bind_enum<RunOutcome>(m);
  bind_enum<OutputStatus>(m);
  bind_enum<Disagreement>(m);
  bind_result<TriageStep>(m, "The step of its profile plan a tile stopped in, and how long before the run's last "
                             "cycle it began.");
  bind_result<OutputCheck>(m, "One slice of an output on a tile: how many of its bytes differ from before the run.");
  bind_result<TriageTile>(m, "How one tile ended: its state and pc (None without diagnostics, `dump` says why), "
                             "the symbol and regions of pc, its profile outcome and step, its output slices.");
  bind_result<TriageGroup>(m, "Tiles that ended alike: state, symbol of pc and step; pc when they share it. "
                              "unknown_states: every tile whose word names no state, when the dumps are doubted.");
  bind_result<Triage>(m, "How every tile ended a run, the groups (largest first), the verdict, and the warnings "
                         "that doubt the dumps as a run of this package.");
  // None, the default of `profile` and `fill`, is not passed on: it leaves the report pointer null
  // and the fill option unset by this call.
  m.def("triage", &triage_of, py::arg("app"), py::arg("memory"), py::arg("profile") = py::none(),
        py::arg("load_base") = kTileMemoryBase, py::arg("fill") = py::none(),
        R"(How each tile ended a run: `memory` maps physical tiles to buffers (bytes, memoryview,
numpy array, mmap) whose first byte is tile address `load_base`, or is a folder of dumps
tile-N.bin; `profile` is the run's ProfileReport or None. Outputs are compared with what loading
the package puts in memory, or with the byte `fill` the host filled output memory with.

Raises ArgumentError (a ValueError) for a profile of other plans, and the plain OSError of a
folder or a dump that cannot be read (FileNotFoundError for a missing folder, with filename), no
PackageError: the folder is the caller's.)");
}

}  // namespace kiv_package::python
