"""compare_profiles() and planned_against_measured(): runs of the example's plans (tiles 0, 1,
63, 1471; load_input, conv1, barrier, store_output on each) compared and set beside the plan."""

import pickle
import struct
from fractions import Fraction

import pytest

import kiv_package

UNSET = 0xFFFF_FFFF_FFFF_FFFF


def run(conv, load=100):
    """Every tile loads for `load` cycles, computes for `conv`, then 100 for each of the rest."""
    values = []
    for tile in range(4):
        start = 100 + 10 * tile
        values += [start, start + load, start + load + conv, start + load + conv + 100, start + load + conv + 200]
    return struct.pack(f"<{len(values)}Q", *values)


@pytest.fixture(scope="module")
def app(example):
    return kiv_package.read(example)


def reports(app, *convs):
    return [kiv_package.profile_report(app, run(conv), clock_hz=1e9) for conv in convs]


def test_three_runs_a_side(app):
    result = kiv_package.compare_profiles((app, reports(app, 1000, 1010, 990)), (app, reports(app, 1500, 1490, 1520)))
    assert (result.baseline_runs, result.candidate_runs) == (3, 3)
    conv = result.operations[0]
    assert conv.name == "conv1"
    assert (conv.baseline.median, conv.baseline.min, conv.baseline.max) == (4000, 3960, 4040)
    assert (conv.candidate.median, conv.candidate.max) == (6000, 6080)
    assert int(conv.change) == 2000 and conv.change.negative is False
    assert conv.ratio == pytest.approx(1.5)
    assert conv.beyond_noise
    assert [o.beyond_noise for o in result.operations[1:]] == [False, False, False]
    assert result.step_kinds[kiv_package.ProfileStepKind.Compute].beyond_noise
    assert int(result.span.change) == 500
    assert [t.physical_tile for t in result.tiles] == [0, 1, 63, 1471]
    assert repr(conv).startswith("CycleComparison(name='conv1', baseline=CycleRange(median=4000")

    # The span grew by 500 of 1,330 cycles (37.6%), conv1 by half.
    slower = kiv_package.slower_than(result, 30)
    assert slower.span is True and [o.name for o in slower.operations] == ["conv1"]
    assert [o.name for o in kiv_package.slower_than(result, 40).operations] == ["conv1"]
    assert kiv_package.slower_than(result, 50) == kiv_package.slower_than(result, 60)


def run_tile0(conv):
    """As run(1), but tile 0 computes for `conv` cycles: its sums are then odd as often as even."""
    values = []
    for tile in range(4):
        start = 100 + 10 * tile
        cycles = conv if tile == 0 else 1
        values += [start, start + 100, start + 100 + cycles, start + 200 + cycles, start + 300 + cycles]
    return struct.pack(f"<{len(values)}Q", *values)


@pytest.mark.parametrize("convs", [
    [1000, 1010, 990],                   # odd: the middle run
    [1000, 1002],                        # even, a whole mean
    [1000, 1003],                        # even, a half
    [1030, 1000, 1004, 1001],            # four runs, a half
    [2**64 - 5000, 2**64 - 5003],        # past 2**53, and a sum past 2**64
])
def test_medians_are_exact_an_int_or_a_fraction(app, convs):
    sums = sorted(conv + 3 for conv in convs)  # conv1 on tile 0 and one cycle on each other tile
    middle = len(sums) // 2
    want = Fraction(sums[middle]) if len(sums) % 2 else Fraction(sums[middle - 1] + sums[middle], 2)
    after = 1000 + 3
    runs = [kiv_package.profile_report(app, run_tile0(conv), clock_hz=1e9) for conv in convs]
    result = kiv_package.compare_profiles((app, runs), (app, [kiv_package.profile_report(app, run_tile0(1000), clock_hz=1e9)]))
    conv = next(o for o in result.operations if o.name == "conv1")
    exact_type = int if want.denominator == 1 else Fraction
    assert type(conv.baseline.median) is exact_type and conv.baseline.median == want
    assert repr(conv.baseline) == f"CycleRange(median={want.numerator if want.denominator == 1 else want!r}, " \
                                  f"min={sums[0]}, max={sums[-1]}, capped=False)"

    change = after - want
    assert type(conv.change.value) is exact_type and conv.change.value == change
    assert conv.change.cycles == abs(change) and conv.change.negative is (change < 0)
    assert int(conv.change) == int(change)  # toward 0, as int() of a Fraction
    assert conv.ratio == pytest.approx(float(after / want))
    again = pickle.loads(pickle.dumps(conv))
    assert again == conv and type(again.baseline.median) is exact_type


@pytest.mark.parametrize("median, error", [(Fraction(1, 3), ValueError), (-1, ValueError), (2**64, ValueError),
                                           ("4", TypeError)])
def test_a_pickled_median_is_a_whole_or_half_count(median, error):
    blank = kiv_package.CycleRange.__new__(kiv_package.CycleRange)
    with pytest.raises(error):
        blank.__setstate__((median, 0, 0, False))


def test_faster_and_one_run_a_side(app):
    result = kiv_package.compare_profiles((app, reports(app, 1500)), (app, reports(app, 1000)))
    conv = result.operations[0]
    assert int(conv.change) == -2000 and conv.change.negative
    assert not conv.beyond_noise  # one run a side shows no spread
    # ...so the gate judges the change itself: slower the other way round.
    slower = kiv_package.slower_than(kiv_package.compare_profiles((app, reports(app, 1000)), (app, reports(app, 1500))), 10)
    assert slower.judged_change and slower.span and [o.name for o in slower.operations] == ["conv1"]


def test_an_operation_on_one_side(app, example):
    renamed = kiv_package.read(example)
    for plan in renamed.profile_tiles:
        plan.steps[1].operation = "conv2"
    result = kiv_package.compare_profiles((app, reports(app, 1000)), (renamed, reports(renamed, 1000)))
    by_name = {o.name: o for o in result.operations}
    assert by_name["conv1"].candidate is None and by_name["conv1"].change is None
    assert by_name["conv2"].baseline is None and by_name["conv2"].candidate.median == 4000


def test_wrong_sides(app):
    good = reports(app, 1000)
    with pytest.raises(kiv_package.ArgumentError, match="the candidate has no runs"):
        kiv_package.compare_profiles((app, good), (app, []))
    with pytest.raises(TypeError, match=r"baseline must be an \(Application, \[ProfileReport, ...\]\) pair"):
        kiv_package.compare_profiles(app, (app, good))
    with pytest.raises(TypeError, match=r"candidate\[1\] must hold only ProfileReport, not int"):
        kiv_package.compare_profiles((app, good), (app, [1]))
    with pytest.raises(kiv_package.ArgumentError):
        kiv_package.slower_than(kiv_package.compare_profiles((app, good), (app, good)), -1)


def test_planned_against_measured(app):
    report = kiv_package.profile_report(app, run(1000, load=5000), clock_hz=1e9)
    planned = kiv_package.planned_against_measured(app, report)
    assert planned.operations[0].operation == "load_input"
    load = app.profile_tiles[0].steps[0]
    assert kiv_package.planned_cycles(load) is not None
    assert kiv_package.planned_cycles(app.profile_tiles[0].steps[1]) is None  # conv1 has no figure of its own
    assert planned.overruns == 4
    assert len(kiv_package.planned_against_measured(app, report, worst=2).worst) == 2
    assert planned.worst[0].measured == 5000


def test_profile_warnings(app):
    zeroed = kiv_package.profile_report(app, bytes(len(run(1000))), clock_mhz=1)
    assert kiv_package.profile_warnings(zeroed) == ["every counter is 0: was the profile buffer written?"]
    assert kiv_package.profile_warnings(reports(app, 1000)[0]) == []
