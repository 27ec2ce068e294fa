"""profile_report(): a run's buffer matched to the example's plans (tiles 0, 1, 63, 1471, four
steps each: load_input, conv1, barrier, store_output), its records, arrays and sums."""

import struct

import numpy
import pytest

import kiv_package

UNSET = 0xFFFF_FFFF_FFFF_FFFF


def counters(*values):
    return struct.pack(f"<{len(values)}Q", *values)


# Tiles 0, 1 and 63 finish; tile 1471 stops in step 2 (barrier).
RUN = counters(
    100, 200, 1200, 1300, 1400,
    110, 210, 1210, 1300, 1410,
    120, 220, 1220, 1300, 1420,
    130, 230, 1230, UNSET, UNSET,
)


@pytest.fixture(scope="module")
def app(example):
    return kiv_package.read(example)


def test_records_of_a_run(app):
    report = kiv_package.profile_report(app, RUN, clock_hz=1.33e9)
    assert (report.clock_hz, report.first_cycle, report.last_cycle) == (1.33e9, 100, 1420)
    assert [t.physical_tile for t in report.tiles] == [0, 1, 63, 1471]
    assert [t.finished for t in report.tiles] == [True, True, True, False]
    hung = report.tiles[3]
    assert hung.planned_steps == 4
    assert [(s.local_index, s.start_cycle, s.end_cycle) for s in hung.steps] == [
        (0, 130, 230), (1, 230, 1230), (2, 1230, None)]
    assert "end_cycle=None" in repr(hung.steps[2])
    assert repr(report).startswith("ProfileReport(clock_hz=1330000000.0, first_cycle=100")


def test_cycles_as_numpy_arrays(app):
    report = kiv_package.profile_report(app, bytearray(RUN), clock_hz=1e9)
    tile = report.tiles[3]
    assert tile.start_cycles.dtype == numpy.uint64
    assert tile.start_cycles.tolist() == [130, 230, 1230]
    # One shorter: the tile never ended its last step.
    assert tile.end_cycles.tolist() == [230, 1230]
    durations = report.tiles[0].end_cycles - report.tiles[0].start_cycles
    assert durations.tolist() == [100, 1000, 100, 100]


def test_any_buffer_and_records_outlive_the_report(app):
    tiles = kiv_package.profile_report(app, memoryview(numpy.frombuffer(RUN, dtype=numpy.uint64)), clock_hz=1e9).tiles
    assert tiles[0].steps[1].end_cycle == 1200


def test_sums_the_tools_show(app):
    report = kiv_package.profile_report(app, RUN, clock_hz=1e9)
    assert kiv_package.step_kind_cycles(app.profile_tiles[0], report.tiles[0]) == {
        "Exchange": 200, "Compute": 1000, "Synchronization": 100, "Idle": 0}
    assert kiv_package.busy_cycles(report.tiles[3]) == 1100
    operations = kiv_package.operation_cycles(app, report)
    # The barrier of tile 1471 never ended, and its store never began.
    assert [(o.operation, o.cycles, o.steps) for o in operations] == [
        ("conv1", 4000, 4), ("load_input", 400, 4), ("store_output", 330, 3), ("barrier", 270, 3)]
    assert kiv_package.seconds_from_cycles(1330, clock_hz=1.33e9) == pytest.approx(1e-6)
    assert kiv_package.profile_buffer_size(app) == len(RUN)


def test_run_totals_stop_at_the_ceiling_and_say_so(app):
    # conv1 takes 2^62 cycles on each of the four tiles: 2^64 in all, one past what fits.
    quarter = 1 << 62
    report = kiv_package.profile_report(app, counters(*([0, 0, quarter, quarter, quarter] * 4)), clock_hz=1e9)
    totals = kiv_package.run_totals(app, report)
    compute = totals.step_kinds[int(kiv_package.ProfileStepKind.Compute)]
    assert (compute.cycles, compute.capped) == (2**64 - 1, True)
    assert (totals.measured.cycles, totals.measured.capped) == (2**64 - 1, True)
    assert [(o.operation, o.cycles, o.capped) for o in totals.operations[:2]] == [
        ("conv1", 2**64 - 1, True), ("barrier", 0, False)]
    assert [(b.cycles, b.capped) for b in totals.busy] == [(quarter, False)] * 4
    assert (totals.span.cycles, totals.span.capped) == (quarter, False)


def test_step_kinds_of_a_plan_and_another_tile_are_refused(app):
    report = kiv_package.profile_report(app, RUN, clock_hz=1e9)
    with pytest.raises(ValueError, match="the profile plan is of tile 0, the tile profile of tile 1$"):
        kiv_package.step_kind_cycles(app.profile_tiles[0], report.tiles[1])


@pytest.mark.parametrize("buffer, clock_hz, message", [
    (RUN, 0.0, "clock frequency must be a positive number of hertz"),
    (RUN, float("nan"), "clock frequency must be a positive number of hertz"),
    (RUN, 1e-300, "clock frequency must be from 2^-53 to 2^53 MHz"),
    (RUN, 1e306, "clock frequency must be from 2^-53 to 2^53 MHz"),
    (RUN[:-8], 1e9, f"profile buffer holds {len(RUN) - 8} bytes, the profile plans need {len(RUN)}"),
    (counters(100, 50, *([1] * 18)), 1e9, "tile 0 counter 1 (50) is below counter 0 (100)"),
    (counters(UNSET, 5, *([UNSET] * 18)), 1e9, "tile 0 counter 1 is set after counter 0 was never reached"),
])
def test_failures_are_the_buffers_not_the_packages(app, buffer, clock_hz, message):
    with pytest.raises(ValueError) as raised:
        kiv_package.profile_report(app, buffer, clock_hz=clock_hz)
    assert isinstance(raised.value, kiv_package.ArgumentError) and raised.value.kind == "Argument"
    assert str(raised.value) == message


def test_a_buffer_is_required(app):
    with pytest.raises(TypeError):
        kiv_package.profile_report(app, "not bytes", clock_hz=1e9)


@pytest.mark.parametrize("call", [
    lambda app, **clock: kiv_package.profile_report(app, RUN, **clock).clock_hz,
    lambda app, **clock: 1330 / kiv_package.seconds_from_cycles(1330, **clock),
], ids=["profile_report", "seconds_from_cycles"])
def test_a_clock_says_its_unit(app, call):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # neither keyword warns
        assert call(app, clock_mhz=1330) == pytest.approx(1.33e9)
        assert call(app, clock_hz=1.33e9) == pytest.approx(1.33e9)
        assert call(app, clock_mhz=numpy.float32(1.5)) == pytest.approx(1.5e6)
    # A bare number is still hertz, and says it is deprecated, at the caller's line.
    with pytest.warns(DeprecationWarning, match=r"a clock without its unit is taken as hertz; give clock_hz= or "
                                                r"clock_mhz=") as caught:
        assert call(app, clock=1330) == pytest.approx(1330)
    assert caught[0].filename == __file__
    for clocks, given in [({}, "none"), ({"clock_hz": 1e9, "clock_mhz": 1000}, "2"),
                          ({"clock": 1e9, "clock_hz": 1e9}, "2")]:
        with pytest.raises(TypeError, match=rf"takes one clock, clock_hz= or clock_mhz=, not {given}$"):
            call(app, **clocks)
    with pytest.raises(TypeError, match="clock_mhz must be a number, not str"):
        call(app, clock_mhz="1330")


def test_a_bare_positional_clock_stays_hertz_as_before(app):
    with pytest.warns(DeprecationWarning):
        old = kiv_package.profile_report(app, RUN, 1e9)
    assert old == kiv_package.profile_report(app, RUN, clock_hz=1e9) == kiv_package.profile_report(
        app, RUN, clock_mhz=1000)
    with pytest.raises(kiv_package.ArgumentError, match="clock frequency must be a positive number of hertz"):
        kiv_package.profile_report(app, RUN, clock_mhz=-1)
