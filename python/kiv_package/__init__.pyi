import enum
import os
from fractions import Fraction
from typing import IO, Any, Mapping, Sequence, TypeAlias, overload

import numpy
import numpy.typing

from _typeshed import ReadableBuffer, WriteableBuffer

# The buffers the module reads and writes: any contiguous buffer, numpy arrays among them (which
# typeshed's buffer types do not name).
_Buffer: TypeAlias = ReadableBuffer | numpy.typing.NDArray[Any]
_WritableBuffer: TypeAlias = WriteableBuffer | numpy.typing.NDArray[Any]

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

class ArgumentError(ValueError):
    """A fault in an argument beside the package (a host tensor, a profile buffer, tile memory)."""
    kind: str
    """Always "Argument"."""
    debug: str
    """The library's rendering, e.g. Argument("tensor x needs 8 bytes, the buffer holds 4")."""
    def __init__(self, message: str, debug: str) -> None: ...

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

class DumpStatus(enum.IntEnum):
    present = 0
    missing = 1
    short = 2
    below_base = 3
    outside_memory = 4

class RunOutcome(enum.IntEnum):
    finished = 0
    never_started = 1
    stopped = 2

class OutputStatus(enum.IntEnum):
    written = 0
    partly = 1
    untouched = 2
    unread = 3

class Disagreement(enum.IntEnum):
    profile = 0
    outputs = 1

class _Bytes:
    """Segment.data: reads as a read-only memoryview of the segment's bytes (no copy for a read
    package); takes any contiguous bytes-like object, whose bytes are copied in."""
    @overload
    def __get__(self, instance: None, owner: type) -> _Bytes: ...
    @overload
    def __get__(self, instance: object, owner: type) -> memoryview: ...
    def __set__(self, instance: object, value: ReadableBuffer) -> None: ...

class Segment:
    def __init__(
        self,
        *,
        address: int = ...,
        memory_size: int = ...,
        data: ReadableBuffer = ...,
        flags: int = ...,
    ) -> None: ...
    address: int
    memory_size: int
    data: _Bytes
    flags: int

class TileImage:
    def __init__(
        self,
        *,
        physical_tile: int = ...,
        entry_point: int = ...,
        command_address: int = ...,
        diagnostic_address: int = ...,
        segments: list[Segment] = ...,
    ) -> None: ...
    physical_tile: int
    entry_point: int
    command_address: int
    diagnostic_address: int
    segments: list[Segment]

class RegionSlice:
    def __init__(
        self,
        *,
        tile: int = ...,
        tile_address: int = ...,
        file_offset: int = ...,
        size: int = ...,
    ) -> None: ...
    tile: int
    tile_address: int
    file_offset: int
    size: int

class Binding:
    def __init__(
        self,
        *,
        name: str = ...,
        dtype: str = ...,
        shape: list[int] = ...,
        slices: list[RegionSlice] = ...,
    ) -> None: ...
    name: str
    dtype: str
    shape: list[int]
    slices: list[RegionSlice]

class HostPage:
    def __init__(self, *, index: int = ..., size: int = ...) -> None: ...
    index: int
    size: int

class HostSlice:
    def __init__(
        self,
        *,
        page: int = ...,
        page_offset: int = ...,
        file_offset: int = ...,
        size: int = ...,
    ) -> None: ...
    page: int
    page_offset: int
    file_offset: int
    size: int

class HostCall:
    def __init__(
        self,
        *,
        name: str = ...,
        command: int = ...,
        phases: int = ...,
        inputs: list[HostSlice] = ...,
        outputs: list[HostSlice] = ...,
        invocations: int = ...,
        input_batch_ends: list[int] = ...,
        output_batch_ends: list[int] = ...,
    ) -> None: ...
    name: str
    command: int
    phases: int
    inputs: list[HostSlice]
    outputs: list[HostSlice]
    invocations: int
    input_batch_ends: list[int]
    output_batch_ends: list[int]

class HostExchange:
    def __init__(
        self,
        *,
        startup_mark: int = ...,
        command_page: int = ...,
        command_offset: int = ...,
        pages: list[HostPage] = ...,
        attach_order: list[int] = ...,
        calls: list[HostCall] = ...,
    ) -> None: ...
    startup_mark: int
    command_page: int
    command_offset: int
    pages: list[HostPage]
    attach_order: list[int]
    calls: list[HostCall]

class ProfileMetadata:
    def __init__(self, *, name: str = ..., value: str = ...) -> None: ...
    name: str
    value: str

class ProfileExchangeActivity:
    def __init__(
        self,
        *,
        kind: ProfileExchangeActivityKind | int | str = ...,
        start_cycle: int = ...,
        end_cycle: int = ...,
    ) -> None: ...
    kind: ProfileExchangeActivityKind
    start_cycle: int
    end_cycle: int

class ProfileStep:
    def __init__(
        self,
        *,
        local_index: int = ...,
        phase: int = ...,
        epoch: int = ...,
        operation: str = ...,
        kind: ProfileStepKind | int | str = ...,
        kernel: str = ...,
        metadata: list[ProfileMetadata] = ...,
        exchange_activities: list[ProfileExchangeActivity] = ...,
        exchange_event_cycles: int = ...,
    ) -> None: ...
    local_index: int
    phase: int
    epoch: int
    operation: str
    kind: ProfileStepKind
    kernel: str
    metadata: list[ProfileMetadata]
    exchange_activities: list[ProfileExchangeActivity]
    exchange_event_cycles: int

class TileProfilePlan:
    def __init__(self, *, physical_tile: int = ..., steps: list[ProfileStep] = ...) -> None: ...
    physical_tile: int
    steps: list[ProfileStep]

class EntryPoint:
    def __init__(
        self,
        *,
        name: str = ...,
        command: int = ...,
        external_syncs: int = ...,
    ) -> None: ...
    name: str
    command: int
    external_syncs: int

class DeviceConfigWrite:
    def __init__(self, *, offset: int = ..., value: int = ...) -> None: ...
    offset: int
    value: int

class DebugSymbol:
    def __init__(self, *, name: str = ..., address: int = ...) -> None: ...
    name: str
    address: int

class DebugRegion:
    def __init__(
        self,
        *,
        physical_tile: int = ...,
        address: int = ...,
        size: int = ...,
        name: str = ...,
    ) -> None: ...
    physical_tile: int
    address: int
    size: int
    name: str

class Application:
    def __init__(
        self,
        *,
        compiler_version: str = ...,
        tiles: list[TileImage] = ...,
        inputs: list[Binding] = ...,
        outputs: list[Binding] = ...,
        weights: list[Binding] = ...,
        host_exchange: HostExchange = ...,
        entry_points: list[EntryPoint] = ...,
        device_config_writes: list[DeviceConfigWrite] = ...,
        profile_tiles: list[TileProfilePlan] = ...,
        debug_symbols: list[DebugSymbol] = ...,
        debug_regions: list[DebugRegion] = ...,
    ) -> None: ...
    compiler_version: str
    tiles: list[TileImage]
    inputs: list[Binding]
    outputs: list[Binding]
    weights: list[Binding]
    host_exchange: HostExchange
    entry_points: list[EntryPoint]
    device_config_writes: list[DeviceConfigWrite]
    profile_tiles: list[TileProfilePlan]
    debug_symbols: list[DebugSymbol]
    debug_regions: list[DebugRegion]
    def to_bytes(self, *, validate: bool = True) -> bytes:
        """The package bytes, as the library writes them. Raises the PackageError validate()
        raises for a package that does not read, unless validate=False."""
    def validate(self) -> None:
        """Raises the PackageError reading the written package would raise."""
    def to_dict(self) -> dict[str, Any]:
        """The structure `kivpkg dump --json --with-data` writes, parsed. Raises TypeError, naming
        the field, for a list item of another type."""

class SymbolHit:
    @property
    def symbol(self) -> DebugSymbol: ...
    @property
    def offset(self) -> int: ...
    @property
    def size(self) -> int:
        """The bytes the symbol covers on the tile asked, from its address (offset < size)."""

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
    def symbol_at(self, tile: int, address: int) -> SymbolHit | None:
        """The symbol covering `address` on `tile`, or None: the one at the greatest address at
        or below it, up to the next symbol's address and the end of the tile's segment holding
        its address."""
    def regions_at(self, tile: int, address: int) -> list[RegionHit]:
        """Every region of `tile` (or of every tile) containing `address`, innermost first."""
    def locate(self, tile: int, address: int) -> Location:
        """The symbol and the regions of `address` on `tile`."""
    @property
    def symbols(self) -> list[DebugSymbol]: ...
    @property
    def regions(self) -> list[DebugRegion]: ...

def read(source: str | os.PathLike[str] | os.PathLike[bytes] | _Buffer) -> Application:
    """Reads one package from a path or from bytes. A str or an os.PathLike (of str or bytes) is
    a path; bytes and every other bytes-like object are the package's own bytes, never a path.
    Raises PackageError on any failure of the package (for a path that cannot be opened, one that
    is also the OSError of its errno), TypeError for a source of another type."""

def read_unvalidated(source: str | os.PathLike[str] | os.PathLike[bytes] | _Buffer) -> Application:
    """Reads one package as decoded, without validating it. Raises PackageError only for what
    cannot be decoded (a header of another layout among it), as read() raises it, TypeError for a
    source of another type."""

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
    source: Application | str | os.PathLike[str] | os.PathLike[bytes] | _Buffer,
    max_usage: float | None = None,
) -> list[Finding]:
    """Every problem of one package: validation's errors, then lint's own warnings. An
    Application is linted as the bytes it writes, so what only its encoding can tell (an
    enumerant the schema lacks) is the finding 'unreadable'. Raises PackageError only when a path
    cannot be opened (or an Application is beyond the format's limits), TypeError for a source of
    another type."""

def assemble_tile_image(tile: TileImage, load_base: int = 0x4C000) -> bytes:
    """The tile's loadable memory image from `load_base`. Raises ArgumentError when a segment
    lies below `load_base`."""

def tile_image_size(tile: TileImage, load_base: int = 0x4C000) -> int:
    """Bytes of the tile's image from `load_base`."""

def assemble_tile_image_into(tile: TileImage, load_base: int, out: _WritableBuffer) -> int:
    """Writes the tile's image into `out`; returns the bytes written. Raises ArgumentError when a
    segment lies below `load_base` or `out` is too small (`out` is then untouched)."""

def binding_size(binding: Binding) -> int:
    """Bytes of a host buffer that holds the whole binding. Raises PackageError when the
    package's slices reach past 2**64 - 1."""

def binding_tile_bytes(binding: Binding) -> int:
    """Bytes the binding occupies on tiles."""

class ByteTotal:
    @property
    def bytes(self) -> int: ...
    @property
    def capped(self) -> bool:
        """The sum passed 2**64 - 1 or a binding's size cannot be told: bytes is then 2**64 - 1."""

class PackageSummary:
    @property
    def compiler_version(self) -> str: ...
    @property
    def tiles(self) -> int: ...
    @property
    def segments(self) -> int: ...
    @property
    def initialised_bytes(self) -> int: ...
    @property
    def reserved_bytes(self) -> int: ...
    @property
    def inputs(self) -> int: ...
    @property
    def input_bytes(self) -> ByteTotal: ...
    @property
    def outputs(self) -> int: ...
    @property
    def output_bytes(self) -> ByteTotal: ...
    @property
    def weights(self) -> int: ...
    @property
    def weight_bytes(self) -> ByteTotal: ...
    @property
    def host_pages(self) -> int: ...
    @property
    def host_calls(self) -> int: ...
    @property
    def entry_points(self) -> int: ...
    @property
    def device_config_writes(self) -> int: ...
    @property
    def profile_plans(self) -> int: ...
    @property
    def profile_steps(self) -> int: ...
    @property
    def debug_symbols(self) -> int: ...
    @property
    def debug_regions(self) -> int: ...

def summarize(app: Application) -> PackageSummary:
    """The package's counts and byte totals, as kivpkg info shows them; a package that does not
    validate has them too. Raises TypeError for an argument that is not an Application."""

def place_tensor(binding: Binding, host: _Buffer, tile: int, tile_image: _WritableBuffer,
                 load_base: int = 0x4C000) -> int:
    """Copies the slices of `binding` on `tile` from `host` into `tile_image`. Raises
    ArgumentError when `host` is not the binding's size, dtype or shape, or a slice lies outside
    `tile_image` (then untouched)."""

def gather(app: Application, name: str, memory: Mapping[int, _Buffer],
           load_base: int = 0x4C000) -> numpy.typing.NDArray[Any]:
    """The tensor `name` read out of the tile memory buffers `memory`. A dtype the library does
    not know, or a shape that does not hold the bytes, gives a flat uint8 array and a
    UserWarning. Raises KeyError for a name the package lacks, ArgumentError for a tile `memory`
    lacks or a slice outside its buffer."""

def load_images(app: Application, tensors: Mapping[str, _Buffer],
                load_base: int = 0x4C000) -> dict[int, bytearray]:
    """Every tile's image with `tensors` placed, as a loader writes it. Raises KeyError for a
    name the package lacks, ArgumentError for a buffer that is not its tensor's size, dtype or
    shape, or a slice that does not fit."""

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
    @property
    def capped(self) -> bool:
        """cycles reached 2**64 - 1: the true sum is at least that."""

class CycleTotal:
    @property
    def cycles(self) -> int: ...
    @property
    def capped(self) -> bool:
        """cycles reached 2**64 - 1: the true sum is at least that."""

class RunTotals:
    @property
    def span(self) -> CycleTotal: ...
    @property
    def step_kinds(self) -> list[CycleTotal]:
        """Indexed by ProfileStepKind."""
    @property
    def measured(self) -> CycleTotal: ...
    @property
    def operations(self) -> list[OperationCycles]: ...
    @property
    def busy(self) -> list[CycleTotal]:
        """Per tile, in plan order."""

class CycleRange:
    """One figure over a side's runs; the median of an even count is the mean of the two middle runs, exactly."""
    @property
    def median(self) -> int | Fraction:
        """An int when whole, else a Fraction (a half: 109/2 for 54.5)."""
    @property
    def min(self) -> int: ...
    @property
    def max(self) -> int: ...
    @property
    def capped(self) -> bool:
        """A run's sum reached 2**64 - 1: its true figure is at least that."""

class CycleChange:
    """Candidate median less baseline median, exactly; value is the signed number."""
    @property
    def negative(self) -> bool: ...
    @property
    def cycles(self) -> int | Fraction:
        """The size of the change: an int when whole, else a Fraction (a half)."""
    @property
    def value(self) -> int | Fraction:
        """The change as a signed number, exactly."""
    def __int__(self) -> int:
        """The change as a signed int, rounded toward 0 as int() rounds."""

class CycleComparison:
    @property
    def name(self) -> str:
        """"span", a step kind's name or an operation's name."""
    @property
    def baseline(self) -> CycleRange | None:
        """None for an operation only the candidate has."""
    @property
    def candidate(self) -> CycleRange | None:
        """None for an operation only the baseline has."""
    @property
    def change(self) -> CycleChange | None: ...
    @property
    def ratio(self) -> float | None:
        """Candidate median / baseline median; None when a side is absent or the baseline is 0."""
    @property
    def beyond_noise(self) -> bool:
        """The sides' ranges do not overlap; never with one run on a side."""

class TileComparison:
    @property
    def physical_tile(self) -> int: ...
    @property
    def baseline(self) -> CycleRange | None: ...
    @property
    def candidate(self) -> CycleRange | None: ...
    @property
    def change(self) -> CycleChange | None: ...
    @property
    def ratio(self) -> float | None: ...
    @property
    def beyond_noise(self) -> bool: ...

class ProfileComparison:
    @property
    def baseline_runs(self) -> int: ...
    @property
    def candidate_runs(self) -> int: ...
    @property
    def span(self) -> CycleComparison: ...
    @property
    def step_kinds(self) -> list[CycleComparison]:
        """Indexed by ProfileStepKind."""
    @property
    def operations(self) -> list[CycleComparison]:
        """Matched by name; on both sides first, largest change first; then one side only."""
    @property
    def tiles(self) -> list[TileComparison]:
        """Busy cycles, matched by physical_tile, in the same order as the operations."""

class Slowdowns:
    @property
    def judged_change(self) -> bool:
        """A side had one run: the change itself was judged, not the noise."""
    @property
    def span(self) -> bool: ...
    @property
    def operations(self) -> list[CycleComparison]: ...

class PlannedOperation:
    @property
    def operation(self) -> str: ...
    @property
    def planned(self) -> int: ...
    @property
    def measured(self) -> int: ...
    @property
    def steps(self) -> int: ...
    @property
    def capped(self) -> bool: ...

class StepOverrun:
    @property
    def physical_tile(self) -> int: ...
    @property
    def local_index(self) -> int: ...
    @property
    def operation(self) -> str: ...
    @property
    def planned(self) -> int: ...
    @property
    def measured(self) -> int: ...

class PlannedAgainstMeasured:
    @property
    def operations(self) -> list[PlannedOperation]:
        """Greatest measured / planned first."""
    @property
    def overruns(self) -> int:
        """Steps that took more than twice their plan."""
    @property
    def worst(self) -> list[StepOverrun]: ...

def compare_profiles(
    baseline: tuple[Application, Sequence[ProfileReport]], candidate: tuple[Application, Sequence[ProfileReport]]
) -> ProfileComparison:
    """The candidate's runs against the baseline's. Raises ArgumentError for a side without runs
    or a run of other plans."""

def slower_than(comparison: ProfileComparison, percent: float) -> Slowdowns:
    """The span and operations slower beyond the noise by more than percent % of their baseline
    (with one run on a side, by the change itself: judged_change). Raises ArgumentError for a negative or non-finite percent."""

def planned_cycles(step: ProfileStep) -> int | None:
    """Cycles the step's plan gives it, or None."""

def planned_against_measured(app: Application, report: ProfileReport, worst: int = ...) -> PlannedAgainstMeasured:
    """The plan's own cycle figures beside a run. Raises ArgumentError for a report of other
    plans."""

def profile_report(
    app: Application,
    buffer: _Buffer,
    clock: float | None = None,
    *,
    clock_hz: float | None = None,
    clock_mhz: float | None = None,
) -> ProfileReport:
    """A run's profile buffer matched to the package's plans at the clock given with its unit,
    clock_mhz=1330 or clock_hz=1.33e9; a bare `clock` is taken as hertz with a DeprecationWarning.
    Raises TypeError unless exactly one clock is given, ArgumentError for a buffer whose size or
    counters do not fit the plans, or a clock that is not a positive finite number."""

def profile_buffer_size(app: Application) -> int:
    """Bytes of the buffer a run of the package's plans leaves."""

def step_kind_cycles(plan: TileProfilePlan, tile: TileProfile) -> dict[str, int]:
    """Measured cycles of one tile by step kind name. Raises ArgumentError for a plan and a tile
    of different tiles."""

def profile_warnings(report: ProfileReport) -> list[str]:
    """What makes a report doubtful as a run, one line each (no tile began; every counter is 0);
    [] for a plausible run."""

def busy_cycles(tile: TileProfile) -> int:
    """Cycles from a tile's first step start to its last step end."""

def operation_cycles(app: Application, report: ProfileReport) -> list[OperationCycles]:
    """Every operation with an ended step, most cycles first."""

def run_totals(app: Application, report: ProfileReport) -> RunTotals:
    """Every figure the tools show of a run, each sum stopping at 2**64 - 1 rather than wrapping."""

def seconds_from_cycles(
    cycles: int, clock: float | None = None, *, clock_hz: float | None = None, clock_mhz: float | None = None
) -> float:
    """cycles / the clock's hertz, the clock given as profile_report() takes it."""

class TriageStep:
    @property
    def local_index(self) -> int: ...
    @property
    def operation(self) -> str: ...
    @property
    def kind(self) -> ProfileStepKind: ...
    @property
    def kernel(self) -> str: ...
    @property
    def start_cycle(self) -> int: ...
    @property
    def cycles_before_end(self) -> int:
        """From the step's start to the run's last cycle."""

class OutputCheck:
    @property
    def name(self) -> str: ...
    @property
    def slice(self) -> int:
        """The slice's index among the binding's slices."""
    @property
    def size(self) -> int: ...
    @property
    def bytes_changed(self) -> int: ...
    @property
    def status(self) -> OutputStatus: ...

class TriageTile:
    @property
    def physical_tile(self) -> int: ...
    @property
    def dump(self) -> DumpStatus: ...
    @property
    def dump_base(self) -> int | None:
        """The tile address of the first byte of the tile's memory; None without it."""
    @property
    def diagnostic_address(self) -> int:
        """The tile image's, where the state and pc words were looked for; 0 for none."""
    @property
    def state(self) -> int | None:
        """0 not started, 1 running, 2 finished, 3 faulted, any other value as read; None without diagnostics."""
    @property
    def pc(self) -> int | None: ...
    @property
    def symbol(self) -> str | None: ...
    @property
    def symbol_offset(self) -> int | None: ...
    @property
    def regions(self) -> list[str]:
        """The debug regions holding pc, innermost first."""
    @property
    def profile(self) -> RunOutcome | None:
        """None without a profile or without a plan for the tile."""
    @property
    def step(self) -> TriageStep | None: ...
    @property
    def outputs(self) -> list[OutputCheck]: ...
    @property
    def disagrees(self) -> list[Disagreement]:
        """What gainsays the state word: the profile, the outputs; empty when nothing does."""

class TriageGroup:
    @property
    def state(self) -> int | None: ...
    @property
    def symbol(self) -> str | None: ...
    @property
    def pc(self) -> int | None:
        """When every tile of the group has the same."""
    @property
    def operation(self) -> str | None: ...
    @property
    def local_index(self) -> int | None: ...
    @property
    def tiles(self) -> list[int]: ...
    @property
    def disagree(self) -> bool:
        """Tiles whose state word the profile or the outputs gainsay."""
    @property
    def unknown_states(self) -> bool:
        """Every tile whose word names no state, when the dumps cannot be a run (Triage.warnings)."""

class Triage:
    @property
    def all_finished(self) -> bool: ...
    @property
    def tiles(self) -> list[TriageTile]: ...
    @property
    def groups(self) -> list[TriageGroup]:
        """Largest first."""
    @property
    def foreign_tiles(self) -> list[int]:
        """Tiles memory was given for that the package lacks."""
    @property
    def warnings(self) -> list[str]:
        """What makes the dumps doubtful as a run of this package, one line each; [] for plausible ones."""

def triage(
    app: Application,
    memory: Mapping[int, _Buffer] | str | os.PathLike[str],
    profile: ProfileReport | None = None,
    load_base: int = 0x4C000,
    fill: int | None = None,
) -> Triage:
    """How each tile ended a run, from its tile memory (buffers by tile, or a folder of
    tile-N.bin). Raises ArgumentError for a profile of other plans, the plain OSError of a folder
    or dump that cannot be read (FileNotFoundError for a missing folder)."""

class SizeRow:
    """One row of a size table: the leaves whose first len(path) names are path."""

    @property
    def path(self) -> list[str]: ...
    @property
    def memory_bytes(self) -> int: ...
    @property
    def file_bytes(self) -> int: ...
    @property
    def tiles(self) -> int: ...
    @property
    def max_tile_bytes(self) -> int: ...

class TileSize:
    """One tile's window: used plus free is always 0x9C000."""

    @property
    def physical_tile(self) -> int: ...
    @property
    def used_bytes(self) -> int: ...
    @property
    def free_bytes(self) -> int: ...

class SizeTable:
    """Rows depth first, siblings largest first; tiles least free first."""

    @property
    def dimensions(self) -> list[str]: ...
    @property
    def rows(self) -> list[SizeRow]: ...
    @property
    def total(self) -> SizeRow: ...
    @property
    def used_bytes(self) -> int: ...
    @property
    def tiles(self) -> list[TileSize]: ...
    @property
    def median_free_bytes(self) -> float | None: ...
    @property
    def least_free_bytes(self) -> int | None: ...
    @property
    def overlapping_bytes(self) -> int: ...

class SizeChange:
    """One row on both sides, matched by its names; change is added, removed, grown, shrunk or same."""

    @property
    def path(self) -> list[str]: ...
    @property
    def change(self) -> str: ...
    @property
    def before_bytes(self) -> int: ...
    @property
    def after_bytes(self) -> int: ...
    @property
    def delta_bytes(self) -> int: ...
    @property
    def delta_percent(self) -> float | None: ...
    @property
    def before_file_bytes(self) -> int: ...
    @property
    def after_file_bytes(self) -> int: ...

class TileGrowth:
    """A tile's used bytes on both sides, matched by physical tile."""

    @property
    def physical_tile(self) -> int: ...
    @property
    def before_used_bytes(self) -> int: ...
    @property
    def after_used_bytes(self) -> int: ...
    @property
    def delta_bytes(self) -> int: ...

class SizeDiff:
    """Rows depth first, siblings by the size of their delta; tiles most grown first."""

    @property
    def dimensions(self) -> list[str]: ...
    @property
    def rows(self) -> list[SizeChange]: ...
    @property
    def total(self) -> SizeChange: ...
    @property
    def before_used_bytes(self) -> int: ...
    @property
    def after_used_bytes(self) -> int: ...
    @property
    def tiles(self) -> list[TileGrowth]: ...

def size(app: Application, by: Sequence[str] = ("kind", "name")) -> SizeTable:
    """Where every byte of every tile's window goes, grouped by `by` (tile, kind, name, region,
    symbol, segment). Raises ArgumentError for a dimension of another name."""

def size_diff(old: Application, new: Application, by: Sequence[str] = ("kind", "name")) -> SizeDiff:
    """The size tables of two packages compared row by row, and their tiles by physical tile.
    Raises ArgumentError for a dimension of another name."""

def write(
    app: Application, target: str | os.PathLike[str] | os.PathLike[bytes] | IO[bytes], *, validate: bool = True
) -> None:
    """Writes `app` as a package to a path or a binary file. Raises the PackageError of a package
    that does not validate, writing nothing, unless validate=False; PackageError (kind "Io") when
    the file cannot be written; TypeError for a target of another type."""

def write_trace(
    app: Application,
    path: str | os.PathLike[str] | os.PathLike[bytes],
    report: ProfileReport | None = None,
    clock_mhz: float | None = None,
    format: str | None = None,
) -> None:
    """Writes the timeline of the package's profile plans to `path`, whole or not at all, as
    `kivpkg trace` does: planned lengths, or with `report` (a run of these plans) each step where the run
    measured it, at the report's clock (clock_mhz beside it must be the report's). format "json" is
    the Trace Event Format, "perfetto" Perfetto's protobuf trace; None takes it from the name
    (.pftrace or .perfetto-trace is Perfetto's, any other JSON). Raises ValueError for another
    format, ArgumentError for a clock outside 2**-53 to 2**53 MHz, times past 2**53 us or a report
    of other plans, PackageError (kind "Io") when the file cannot be written, TypeError for a path
    or report of another type."""

def from_dict(data: dict[str, Any]) -> Application:
    """The Application of a dict laid out as Application.to_dict() gives it, read as `kivpkg build`
    reads the same JSON; not validated. Raises TypeError for a value of the wrong type, ValueError
    for a wrong value, each naming its path."""
