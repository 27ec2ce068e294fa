"""Reads application packages of the kiv30 tiled accelerator.

    import kiv_package
    app = kiv_package.read("model.kivpkg")
    for tile in app.tiles:
        image = kiv_package.assemble_tile_image(tile)

``read`` returns a validated, read-only ``Application``; every failure is a ``PackageError``.
``lint`` returns every problem of a package at once, as a list of ``Finding``.
"""

from ._errors import PackageError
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
    ProfileExchangeActivity,
    ProfileExchangeActivityKind,
    ProfileMetadata,
    ProfileStep,
    ProfileStepKind,
    RegionHit,
    RegionSlice,
    Segment,
    Symbolizer,
    SymbolHit,
    TileImage,
    TileProfilePlan,
    __version__,
    assemble_tile_image,
    assemble_tile_image_into,
    binding_size,
    binding_tile_bytes,
    lint,
    read,
    tile_image_size,
)

__all__ = [
    "Application",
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
    "PackageError",
    "ProfileExchangeActivity",
    "ProfileExchangeActivityKind",
    "ProfileMetadata",
    "ProfileStep",
    "ProfileStepKind",
    "RegionHit",
    "RegionSlice",
    "Segment",
    "SymbolHit",
    "Symbolizer",
    "TileImage",
    "TileProfilePlan",
    "__version__",
    "assemble_tile_image",
    "assemble_tile_image_into",
    "binding_size",
    "binding_tile_bytes",
    "lint",
    "read",
    "tile_image_size",
]

# Shown and pickled under the name users import them by.
for _function in (assemble_tile_image, assemble_tile_image_into, binding_size, binding_tile_bytes, lint,
                  read, tile_image_size):
    _function.__module__ = __name__
del _function
