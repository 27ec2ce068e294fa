"""Reads application packages of the kiv30 tiled accelerator.

    import kiv_package
    app = kiv_package.read("model.kivpkg")
    for tile in app.tiles:
        image = kiv_package.assemble_tile_image(tile)

``read`` returns a validated ``Application``; every failure is a ``PackageError``. Records can
be built and changed, and written back:

    app.outputs[0].name = "logits"
    app.tiles[0].segments[0].data = patched_bytes
    app.validate()
    kiv_package.write(app, "patched.kivpkg")

``lint`` returns every problem of a package at once, as a list of ``Finding``. A package that
does not validate is shown as it stands by ``read_unvalidated``; ``write`` refuses to write one
unless given ``validate=False``.
"""

import functools as _functools
import re as _re

from ._errors import ArgumentError, PackageError
from ._kiv_package import (
    Application,
    Binding,
    DebugRegion,
    DebugSymbol,
    DeviceConfigWrite,
    EntryPoint,
    Finding,
    HostCall,
    HostExchange,
    HostPage,
    HostSlice,
    Location,
    CycleTotal,
    CycleChange,
    CycleComparison,
    CycleRange,
    PlannedAgainstMeasured,
    PlannedOperation,
    ProfileComparison,
    Slowdowns,
    StepOverrun,
    TileComparison,
    OperationCycles,
    RunTotals,
    ProfileExchangeActivity,
    ProfileExchangeActivityKind,
    ProfileMetadata,
    ProfileReport,
    ProfileStep,
    ProfileStepKind,
    RegionHit,
    RegionSlice,
    Segment,
    StepSample,
    Symbolizer,
    SymbolHit,
    TileImage,
    TileProfile,
    TileProfilePlan,
    DumpStatus,
    OutputCheck,
    OutputStatus,
    Disagreement,
    RunOutcome,
    Triage,
    TriageGroup,
    TriageStep,
    TriageTile,
    ByteTotal,
    PackageSummary,
    SizeChange,
    SizeDiff,
    SizeRow,
    SizeTable,
    TileGrowth,
    TileSize,
    size,
    size_diff,
    __version__,
    assemble_tile_image,
    assemble_tile_image_into,
    binding_size,
    binding_tile_bytes,
    gather,
    load_images,
    place_tensor,
    busy_cycles,
    compare_profiles,
    planned_against_measured,
    planned_cycles,
    slower_than,
    from_dict,
    operation_cycles,
    run_totals,
    profile_buffer_size,
    profile_report,
    profile_warnings,
    lint,
    read,
    read_unvalidated,
    seconds_from_cycles,
    step_kind_cycles,
    summarize,
    tile_image_size,
    triage,
    write,
    write_trace,
)

__all__ = [
    "Application",
    "ArgumentError",
    "Binding",
    "DebugRegion",
    "DebugSymbol",
    "DeviceConfigWrite",
    "EntryPoint",
    "Finding",
    "HostCall",
    "HostExchange",
    "HostPage",
    "HostSlice",
    "Location",
    "CycleTotal",
    "CycleChange",
    "CycleComparison",
    "CycleRange",
    "PlannedAgainstMeasured",
    "PlannedOperation",
    "ProfileComparison",
    "Slowdowns",
    "StepOverrun",
    "TileComparison",
    "OperationCycles",
    "RunTotals",
    "PackageError",
    "ProfileExchangeActivity",
    "ProfileExchangeActivityKind",
    "ProfileMetadata",
    "ProfileReport",
    "ProfileStep",
    "ProfileStepKind",
    "RegionHit",
    "RegionSlice",
    "Segment",
    "StepSample",
    "SymbolHit",
    "Symbolizer",
    "TileImage",
    "TileProfile",
    "TileProfilePlan",
    "DumpStatus",
    "OutputCheck",
    "OutputStatus",
    "Disagreement",
    "RunOutcome",
    "Triage",
    "TriageGroup",
    "TriageStep",
    "TriageTile",
    "ByteTotal",
    "PackageSummary",
    "SizeChange",
    "SizeDiff",
    "SizeRow",
    "SizeTable",
    "TileGrowth",
    "TileSize",
    "size",
    "size_diff",
    "__version__",
    "assemble_tile_image",
    "assemble_tile_image_into",
    "binding_size",
    "binding_tile_bytes",
    "gather",
    "load_images",
    "place_tensor",
    "busy_cycles",
    "compare_profiles",
    "planned_against_measured",
    "planned_cycles",
    "slower_than",
    "operation_cycles",
    "run_totals",
    "profile_buffer_size",
    "profile_report",
    "profile_warnings",
    "lint",
    "read",
    "read_unvalidated",
    "seconds_from_cycles",
    "step_kind_cycles",
    "summarize",
    "tile_image_size",
    "triage",
    "from_dict",
    "write",
    "write_trace",
]


def _unpickle_application(data):
    # A Python function, so that pickle can name it (a compiled one carries its module capsule).
    # The bytes may not validate: a package under construction pickles too.
    return read_unvalidated(data)


def _unpickle(cls, state):
    # What every record and result pickles to (the module's __reduce__): made as protocol 2
    # makes it, whatever the protocol.
    made = cls.__new__(cls)
    made.__setstate__(state)
    return made


def _short_argument_errors(function, name):
    """`function` with one change: pybind11 answers arguments it cannot match (a missing one, an
    unknown keyword) with the repr of every argument given, a whole package among them; this
    answers with one line saying what the function takes. Each parameter checks its own type."""
    signature = function.__doc__.splitlines()[0]
    takes = signature[signature.index("("): signature.rindex(")") + 1]
    method = takes.startswith("(self")
    if method:  # self is not the caller's to give
        takes = _re.sub(r"^\(self: [\w.]+(, )?", "(", takes)

    @_functools.wraps(function)
    def call(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except TypeError as error:
            if "incompatible function arguments" not in str(error) and \
                    "incompatible constructor arguments" not in str(error):
                raise
        count = len(args) - method
        given = f"{count} positional argument{'s' * (count != 1)}"
        if kwargs:
            given += " and keyword" + "s" * (len(kwargs) > 1) + " " + ", ".join(kwargs)
        raise TypeError(f"{name}() takes {takes}, not {given}")

    return call


# Shown and pickled under the name users import them by.
for _name in ("assemble_tile_image", "assemble_tile_image_into", "binding_size", "binding_tile_bytes", "gather",
              "lint", "load_images", "place_tensor", "read", "read_unvalidated", "tile_image_size", "profile_report",
              "profile_buffer_size", "profile_warnings", "step_kind_cycles", "busy_cycles", "operation_cycles", "run_totals", "seconds_from_cycles",
              "compare_profiles", "slower_than", "planned_cycles", "planned_against_measured",
              "write", "from_dict", "triage", "summarize", "size", "size_diff",
              "write_trace"):
    _function = globals()[_name]
    _function.__module__ = __name__
    globals()[_name] = _short_argument_errors(_function, _name)
Symbolizer.__init__ = _short_argument_errors(Symbolizer.__init__, "Symbolizer")
Application.to_bytes = _short_argument_errors(Application.to_bytes, "to_bytes")
del _name, _function

# help() and inspect show the stub's signatures rather than pybind11's.
from . import _signatures

_signatures.apply(globals())
del _signatures
