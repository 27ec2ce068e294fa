"""compare_profiles() and planned_against_measured(): runs of the example's plans (tiles 0, 1,
63, 1471; load_input, conv1, barrier, store_output on each) compared and set beside the plan."""

import struct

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
