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

``lint`` returns every problem of a package at once, as a list of ``Finding``.
"""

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
    __version__,
    assemble_tile_image,
    assemble_tile_image_into,
    binding_size,
    binding_tile_bytes,
    gather,
    load_images,
    place_tensor,
    busy_cycles,
    operation_cycles,
    run_totals,
    profile_buffer_size,
    profile_report,
    lint,
    read,
    seconds_from_cycles,
    step_kind_cycles,
    tile_image_size,
    write,
)
from . import _dicts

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
    "__version__",
    "assemble_tile_image",
    "assemble_tile_image_into",
    "binding_size",
    "binding_tile_bytes",
    "gather",
    "load_images",
    "place_tensor",
    "busy_cycles",
    "operation_cycles",
    "run_totals",
    "profile_buffer_size",
    "profile_report",
    "lint",
    "read",
    "seconds_from_cycles",
    "step_kind_cycles",
    "tile_image_size",
    "from_dict",
    "write",
]


def _to_dict(self):
    """The package as the JSON ``kivpkg dump --json --with-data`` writes, parsed: dicts, lists,
    ints and strs, segment bytes as data_size, data_sha256 and data_base64."""
    return _dicts.to_dict(self)


def from_dict(data):
    """The Application of a dict laid out as ``Application.to_dict`` gives it (or as
    ``kivpkg dump --json --with-data`` writes it, parsed). Absent fields keep their defaults;
    unknown fields and out-of-range numbers raise ValueError or TypeError naming the path. Not
    validated."""
    return _dicts.from_dict(Application, data)


def _unpickle_application(data):
    # A Python function, so that pickle can name it (a compiled one carries its module capsule).
    from ._kiv_package import _application_from_bytes

    return _application_from_bytes(data)


Application.to_dict = _to_dict
del _to_dict

# Shown and pickled under the name users import them by.
for _function in (assemble_tile_image, assemble_tile_image_into, binding_size, binding_tile_bytes, gather,
                  lint, load_images, place_tensor, read, tile_image_size, profile_report, profile_buffer_size,
                  step_kind_cycles, busy_cycles, operation_cycles, run_totals, seconds_from_cycles, write):
    _function.__module__ = __name__
del _function
