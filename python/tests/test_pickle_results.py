"""Every result of the module pickles (results pass to worker processes) and compares equal after
the round trip, for every protocol, with present and absent values alike."""

import pickle

import pytest

import kiv_package
from kiv_package import _kiv_package
from test_compare_profiles import reports, run as comparison_run
from test_triage import RUN, memory  # noqa: F401 (a fixture)


def is_result(value):
    cls = type(value)
    return cls.__name__ in _kiv_package._described_records and not hasattr(cls, "_fields")


def results_within(value, found):
    """Every result reachable from `value` through its fields, by class name."""
    if isinstance(value, list):
        for item in value:
            results_within(item, found)
    elif is_result(value):
        found.setdefault(type(value).__name__, []).append(value)
        for field, _ in type(value)._field_types:
            results_within(getattr(value, field), found)


@pytest.fixture(scope="module")
def every_result(example, memory):  # noqa: F811
    app = kiv_package.read(example)
    # The candidate renames conv1: its operations are then on one side only (None on the other).
    renamed = kiv_package.read(example)
    for plan in renamed.profile_tiles:
        for step in plan.steps:
            if step.operation == "conv1":
                step.operation = "conv1_fused"
    run = kiv_package.profile_report(app, RUN, clock_hz=1.33e9)
    comparison = kiv_package.compare_profiles((app, reports(app, 1000, 1010, 990)),
                                              (renamed, reports(renamed, 1500, 1490, 1520)))
    found = {}
    for result in [kiv_package.summarize(app), run, kiv_package.run_totals(app, run), comparison, kiv_package.slower_than(comparison, 5),
                   kiv_package.planned_against_measured(app, run), kiv_package.triage(app, memory, run),
                   # Loads five times their plan: steps that overran it.
                   kiv_package.planned_against_measured(
                       app, kiv_package.profile_report(app, comparison_run(1000, load=5000), clock_hz=1e9)),
                   # Rows only the new side has (the bindings): their percent absent.
                   kiv_package.size(app), kiv_package.size_diff(kiv_package.Application(tiles=app.tiles[:2]), app)]:
        results_within(result, found)
    return found


def test_every_result_class_is_met(every_result):
    results = {name for name in _kiv_package._described_records
               if not hasattr(getattr(kiv_package, name), "_fields")}
    assert set(every_result) == results


def test_results_pickle_and_compare_equal(every_result):
    for name, values in every_result.items():
        # The first few of each class, and every one holding an absent value.
        chosen = values[:3] + [v for v in values[3:] if None in (getattr(v, f) for f, _ in type(v)._field_types)][:3]
        for value in chosen:
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                again = pickle.loads(pickle.dumps(value, protocol))
                assert type(again) is type(value) and again == value, (name, protocol)
                assert repr(again) == repr(value)


def test_the_cases_that_hold_nothing_or_parts(every_result):
    # Optional values that are present and absent, a nested value shown as two parts, a clock.
    tiles = every_result["TriageTile"]
    hung = next(t for t in tiles if t.step is not None)
    bare = next(t for t in tiles if t.symbol is None and t.state is None)
    for tile in (hung, bare):
        again = pickle.loads(pickle.dumps(tile))
        assert (again.symbol, again.symbol_offset, again.step, again.state) == (
            tile.symbol, tile.symbol_offset, tile.step, tile.state)
    one_sided = next(c for c in every_result["CycleComparison"] if c.baseline is None)
    assert pickle.loads(pickle.dumps(one_sided)).change is None
    report = pickle.loads(pickle.dumps(every_result["ProfileReport"][0]))
    assert report.clock_hz == 1.33e9
    assert report.tiles[3].end_cycles.tolist() == every_result["ProfileReport"][0].tiles[3].end_cycles.tolist()


def test_a_result_is_not_equal_to_another_kind_of_value(every_result):
    report = every_result["ProfileReport"][0]
    assert report != 5 and report != every_result["TileProfile"][0]
    assert not (report == None)  # noqa: E711


@pytest.mark.parametrize("state", [(), ("x",) * 4, 5], ids=["too short", "wrong types", "not a tuple"])
def test_a_damaged_state_is_refused(state):
    blank = kiv_package.ProfileReport.__new__(kiv_package.ProfileReport)
    with pytest.raises((TypeError, ValueError, RuntimeError)):
        blank.__setstate__(state)
