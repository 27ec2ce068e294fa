"""Reads application packages of the kiv30 tiled accelerator.

    import kiv_package
    app = kiv_package.read("model.kivpkg")
    for tile in app.tiles:
        image = kiv_package.assemble_tile_image(tile)

``read`` returns a validated, read-only ``Application``; every failure is a ``PackageError``.
"""

from ._errors import PackageError
from ._kiv_package import (
    Application,
    Binding,
    DebugRegion,
    DebugSymbol,
    DeviceConfigWrite,
    EntryPoint,
    HostCall,
    HostExchange,
    HostPage,
    HostSlice,
    Location,
    OperationCycles,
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
    busy_cycles,
    operation_cycles,
    profile_buffer_size,
    profile_report,
    read,
    seconds_from_cycles,
    step_kind_cycles,
    tile_image_size,
)

__all__ = [
    "Application",
    "Binding",
    "DebugRegion",
    "DebugSymbol",
    "DeviceConfigWrite",
    "EntryPoint",
    "HostCall",
    "HostExchange",
    "HostPage",
    "HostSlice",
    "Location",
    "OperationCycles",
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
    "busy_cycles",
    "operation_cycles",
    "profile_buffer_size",
    "profile_report",
    "read",
    "seconds_from_cycles",
    "step_kind_cycles",
    "tile_image_size",
]

# Shown and pickled under the name users import them by.
for _function in (assemble_tile_image, assemble_tile_image_into, binding_size, binding_tile_bytes, read,
                  tile_image_size, profile_report, profile_buffer_size, step_kind_cycles, busy_cycles,
                  operation_cycles, seconds_from_cycles):
    _function.__module__ = __name__
del _function
