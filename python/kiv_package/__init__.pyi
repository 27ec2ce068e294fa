import enum
import os
from typing import Mapping, Sequence

import numpy
import numpy.typing

from _typeshed import ReadableBuffer, WriteableBuffer

__version__: str

class PackageError(Exception):
    kind: str
    """"Capnp", "Io", "Utf8", "SchemaEnum" or "Invalid"."""
    debug: str
    """The library's fixed rendering, e.g. Invalid("application has no tiles")."""
    errno: int | None
    """The OS error number of an "Io" error, None for the other kinds. An "Io" error is also the
    OSError of its errno (FileNotFoundError, PermissionError, ...), with strerror set too."""
    filename: str | bytes | None
    """The path of an "Io" error as given to read() (os.fspath of it), None otherwise."""
    def __init__(self, message: str, kind: str, debug: str) -> None: ...

# Enumerations print as their names: str(ProfileStepKind.Exchange) == "Exchange".
class ProfileStepKind(enum.IntEnum):
    Exchange = 0
    Compute = 1
    Synchronization = 2
    Idle = 3

class ProfileExchangeActivityKind(enum.IntEnum):
    Send = 0
    Receive = 1
    PartnerBusy = 2

class Segment:
    @property
    def address(self) -> int: ...
    @property
    def memory_size(self) -> int: ...
    @property
    def data(self) -> memoryview:
        """Read-only view of the library's own bytes; keeps them alive on its own."""
    @property
    def flags(self) -> int: ...

class TileImage:
    @property
    def physical_tile(self) -> int: ...
    @property
    def entry_point(self) -> int: ...
    @property
    def command_address(self) -> int: ...
    @property
    def diagnostic_address(self) -> int: ...
    @property
    def segments(self) -> Sequence[Segment]: ...

class RegionSlice:
    @property
    def tile(self) -> int: ...
    @property
    def tile_address(self) -> int: ...
    @property
    def file_offset(self) -> int: ...
    @property
    def size(self) -> int: ...

class Binding:
    @property
    def name(self) -> str: ...
    @property
    def dtype(self) -> str: ...
    @property
    def shape(self) -> Sequence[int]: ...
    @property
    def slices(self) -> Sequence[RegionSlice]: ...

class HostPage:
    @property
    def index(self) -> int: ...
    @property
    def size(self) -> int: ...

class HostSlice:
    @property
    def page(self) -> int: ...
    @property
    def page_offset(self) -> int: ...
    @property
    def file_offset(self) -> int: ...
    @property
    def size(self) -> int: ...

class HostCall:
    @property
    def name(self) -> str: ...
    @property
    def command(self) -> int: ...
    @property
    def phases(self) -> int: ...
    @property
    def inputs(self) -> Sequence[HostSlice]: ...
    @property
    def outputs(self) -> Sequence[HostSlice]: ...
    @property
    def invocations(self) -> int: ...
    @property
    def input_batch_ends(self) -> Sequence[int]: ...
    @property
    def output_batch_ends(self) -> Sequence[int]: ...

class HostExchange:
    @property
    def startup_mark(self) -> int: ...
    @property
    def command_page(self) -> int: ...
    @property
    def command_offset(self) -> int: ...
    @property
    def pages(self) -> Sequence[HostPage]: ...
    @property
    def attach_order(self) -> Sequence[int]: ...
    @property
    def calls(self) -> Sequence[HostCall]: ...

class ProfileMetadata:
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> str: ...

class ProfileExchangeActivity:
    @property
    def kind(self) -> ProfileExchangeActivityKind: ...
    @property
    def start_cycle(self) -> int: ...
    @property
    def end_cycle(self) -> int: ...

class ProfileStep:
    @property
    def local_index(self) -> int: ...
    @property
    def phase(self) -> int: ...
    @property
    def epoch(self) -> int: ...
    @property
    def operation(self) -> str: ...
    @property
    def kind(self) -> ProfileStepKind: ...
    @property
    def kernel(self) -> str: ...
    @property
    def metadata(self) -> Sequence[ProfileMetadata]: ...
    @property
    def exchange_activities(self) -> Sequence[ProfileExchangeActivity]: ...
    @property
    def exchange_event_cycles(self) -> int: ...

class TileProfilePlan:
    @property
    def physical_tile(self) -> int: ...
    @property
    def steps(self) -> Sequence[ProfileStep]: ...

class EntryPoint:
    @property
    def name(self) -> str: ...
    @property
    def command(self) -> int: ...
    @property
    def external_syncs(self) -> int: ...

class DeviceConfigWrite:
    @property
    def offset(self) -> int: ...
    @property
    def value(self) -> int: ...

class DebugSymbol:
    @property
    def name(self) -> str: ...
    @property
    def address(self) -> int: ...

class DebugRegion:
    @property
    def physical_tile(self) -> int: ...
    @property
    def address(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def name(self) -> str: ...

class Application:
    @property
    def compiler_version(self) -> str: ...
    @property
    def tiles(self) -> Sequence[TileImage]: ...
    @property
    def inputs(self) -> Sequence[Binding]: ...
    @property
    def outputs(self) -> Sequence[Binding]: ...
    @property
    def weights(self) -> Sequence[Binding]: ...
    @property
    def host_exchange(self) -> HostExchange: ...
    @property
    def entry_points(self) -> Sequence[EntryPoint]: ...
    @property
    def device_config_writes(self) -> Sequence[DeviceConfigWrite]: ...
    @property
    def profile_tiles(self) -> Sequence[TileProfilePlan]: ...
    @property
    def debug_symbols(self) -> Sequence[DebugSymbol]: ...
    @property
    def debug_regions(self) -> Sequence[DebugRegion]: ...

class SymbolHit:
    @property
    def symbol(self) -> DebugSymbol: ...
    @property
    def offset(self) -> int: ...

class RegionHit:
    @property
    def region(self) -> DebugRegion: ...
    @property
    def offset(self) -> int: ...

class Location:
    @property
    def symbol(self) -> SymbolHit | None: ...
    @property
    def regions(self) -> list[RegionHit]: ...

class Symbolizer:
    def __init__(self, app: Application) -> None:
        """Indexes the debug symbols and regions of `app`."""
    def symbol_at(self, address: int) -> SymbolHit | None:
        """The symbol with the greatest address at or below `address`, or None."""
    def regions_at(self, tile: int, address: int) -> list[RegionHit]:
        """Every region of `tile` (or of every tile) containing `address`, innermost first."""
    def locate(self, tile: int, address: int) -> Location:
        """The symbol and the regions of `address` on `tile`."""
    @property
    def symbols(self) -> Sequence[DebugSymbol]: ...
    @property
    def regions(self) -> Sequence[DebugRegion]: ...

def read(source: str | os.PathLike[str] | os.PathLike[bytes] | ReadableBuffer) -> Application:
    """Reads one package from a path or from bytes; raises PackageError on any failure (for a
    path that cannot be opened, one that is also the OSError of its errno)."""

class Finding:
    @property
    def rule(self) -> str: ...
    @property
    def severity(self) -> str: ...
    @property
    def record(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def detail(self) -> str: ...

def lint(
    source: str | os.PathLike[str] | os.PathLike[bytes] | ReadableBuffer, max_usage: float | None = None
) -> list[Finding]:
    """Every problem of one package: validation's errors, then lint's own warnings; raises
    PackageError only when a path cannot be opened."""

def assemble_tile_image(tile: TileImage, load_base: int = 0x4C000) -> bytes:
    """The tile's loadable memory image from `load_base`; raises PackageError."""

def tile_image_size(tile: TileImage, load_base: int = 0x4C000) -> int:
    """Bytes of the tile's image from `load_base`."""

def assemble_tile_image_into(tile: TileImage, load_base: int, out: WriteableBuffer) -> int:
    """Writes the tile's image into `out`; returns the bytes written; raises PackageError."""

def binding_size(binding: Binding) -> int:
    """Bytes of a host buffer that holds the whole binding; raises PackageError."""

def binding_tile_bytes(binding: Binding) -> int:
    """Bytes the binding occupies on tiles."""

def place_tensor(binding: Binding, host: ReadableBuffer, tile: int, tile_image: WriteableBuffer,
                 load_base: int = 0x4C000) -> int:
    """Copies the slices of `binding` on `tile` from `host` into `tile_image`; raises PackageError."""

def gather(app: Application, name: str, memory: Mapping[int, ReadableBuffer],
           load_base: int = 0x4C000) -> numpy.ndarray:
    """The tensor `name` read out of the tile memory buffers `memory`; KeyError, PackageError."""

def load_images(app: Application, tensors: Mapping[str, ReadableBuffer],
                load_base: int = 0x4C000) -> dict[int, bytearray]:
    """Every tile's image with `tensors` placed, as a loader writes it; KeyError, PackageError."""

class StepSample:
    @property
    def local_index(self) -> int: ...
    @property
    def start_cycle(self) -> int: ...
    @property
    def end_cycle(self) -> int | None:
        """None for the step the tile began and never ended."""

class TileProfile:
    @property
    def physical_tile(self) -> int: ...
    @property
    def planned_steps(self) -> int: ...
    @property
    def finished(self) -> bool: ...
    @property
    def steps(self) -> list[StepSample]: ...
    @property
    def start_cycles(self) -> numpy.typing.NDArray[numpy.uint64]:
        """The start cycle of every step that began."""
    @property
    def end_cycles(self) -> numpy.typing.NDArray[numpy.uint64]:
        """The end cycle of every step that ended (one fewer when the tile stopped in a step)."""

class ProfileReport:
    @property
    def clock_hz(self) -> float: ...
    @property
    def first_cycle(self) -> int: ...
    @property
    def last_cycle(self) -> int: ...
    @property
    def tiles(self) -> list[TileProfile]: ...

class OperationCycles:
    @property
    def operation(self) -> str: ...
    @property
    def cycles(self) -> int: ...
    @property
    def steps(self) -> int: ...

def profile_report(app: Application, buffer: ReadableBuffer, clock_hz: float) -> ProfileReport:
    """A run's profile buffer matched to the package's plans; raises PackageError."""

def profile_buffer_size(app: Application) -> int:
    """Bytes of the buffer a run of the package's plans leaves."""

def step_kind_cycles(plan: TileProfilePlan, tile: TileProfile) -> dict[str, int]:
    """Measured cycles of one tile by step kind name."""

def busy_cycles(tile: TileProfile) -> int:
    """Cycles from a tile's first step start to its last step end."""

def operation_cycles(app: Application, report: ProfileReport) -> list[OperationCycles]:
    """Every operation with an ended step, most cycles first."""

def seconds_from_cycles(cycles: int, clock_hz: float) -> float:
    """cycles / clock_hz."""
