"""triage(): how each tile of the example ended, from dumps given as buffers or as a folder of
tile-N.bin, with the run's profile report; the records, the groups and the verdict."""

import os
import pathlib
import struct

import pytest

import kiv_package

UNSET = 0xFFFF_FFFF_FFFF_FFFF
DIAGNOSTICS = 0x4E010 - 0x4C000  # the example's diagnostic words, from the start of a dump
LOGITS = 0x70000 - 0x4C000  # 1000 bytes of "logits" on each of tiles 0..31

# Tiles 0, 1 and 63 finish; tile 1471 stops in step 2 (barrier), 190 cycles before the end.
RUN = struct.pack(
    "<20Q",
    100, 200, 1200, 1300, 1400,
    110, 210, 1210, 1300, 1410,
    120, 220, 1220, 1300, 1420,
    130, 230, 1230, UNSET, UNSET,
)


def dump(state, pc, logits=b""):
    memory = bytearray(LOGITS + 1000)
    memory[DIAGNOSTICS:DIAGNOSTICS + 8] = struct.pack("<II", state, pc)
    memory[LOGITS:LOGITS + len(logits)] = logits
    return memory


@pytest.fixture(scope="module")
def app(example):
    return kiv_package.read(example)


@pytest.fixture(scope="module")
def memory():
    # Tile 0 finished and wrote its logits; tile 12 faulted in the convolution; tile 1471 hangs.
    return {0: dump(2, 0x4C130, b"\x01" * 1000), 12: dump(3, 0x4C440), 1471: bytes(dump(1, 0x4C808)),
            5000: b""}


def test_records_of_a_crash(app, memory):
    run = kiv_package.profile_report(app, RUN, clock_hz=1e9)
    result = kiv_package.triage(app, memory, run)
    assert not result.all_finished
    assert result.foreign_tiles == [5000]
    assert len(result.tiles) == 1472
    done, faulted, hung, missing = (result.tiles[t] for t in (0, 12, 1471, 1))
    assert (done.dump, done.state, done.pc, done.symbol, done.symbol_offset, done.regions) == (
        kiv_package.DumpStatus.present, 2, 0x4C130, "main_loop", 0x10, ["code"])
    assert done.profile == kiv_package.RunOutcome.finished and done.step is None
    # Output "top1" also lies on tile 0, at 0x71000: past this dump's end.
    assert [(o.name, o.slice, o.status, o.bytes_changed) for o in done.outputs] == [
        ("logits", 0, kiv_package.OutputStatus.written, 1000), ("top1", 0, kiv_package.OutputStatus.unread, 0)]
    assert (faulted.state, faulted.symbol, faulted.symbol_offset, faulted.profile) == (3, "conv2d_7x7", 0x40, None)
    assert faulted.outputs[0].status == kiv_package.OutputStatus.untouched
    assert hung.state == 1 and hung.symbol == "sync"
    assert hung.profile == kiv_package.RunOutcome.stopped
    assert (hung.step.local_index, hung.step.operation, hung.step.kind, hung.step.cycles_before_end) == (
        2, "barrier", kiv_package.ProfileStepKind.Synchronization, 190)
    assert (missing.dump, missing.state, missing.symbol, missing.profile) == (
        kiv_package.DumpStatus.missing, None, None, kiv_package.RunOutcome.finished)
    # The tiles without dumps first, then one group a tile, in package order.
    assert [len(g.tiles) for g in result.groups] == [1469, 1, 1, 1]
    assert [(g.state, g.symbol, g.operation, g.local_index, g.tiles) for g in result.groups[1:]] == [
        (2, None, None, None, [0]), (3, "conv2d_7x7", None, None, [12]), (1, "sync", "barrier", 2, [1471])]
    assert repr(result.groups[1]).startswith("TriageGroup(state=2, symbol=None, pc=0x4c130")
    assert str(kiv_package.DumpStatus.short) == "short"


def test_a_state_word_no_state_names_is_kept_as_read(app):
    # The device may leave any word: it stays the number read, in the attribute, the repr and the
    # groups, and the symbol hit still shows as its two attributes.
    tile = kiv_package.triage(app, {0: dump(0xDEAD_BEEF, 0x4C130)}).tiles[0]
    assert (tile.state, type(tile.state), tile.symbol, tile.symbol_offset) == (0xDEAD_BEEF, int, "main_loop", 0x10)
    assert "state=3735928559, pc=0x4c130, symbol='main_loop', symbol_offset=0x10," in repr(tile)
    assert kiv_package.triage(app, {0: dump(0xDEAD_BEEF, 0)}).groups[1].state == 0xDEAD_BEEF


class BytesPath:
    """A path-like object whose path is bytes."""

    def __init__(self, path):
        self.path = bytes(path)

    def __fspath__(self):
        return self.path


def test_a_folder_of_dumps_reads_as_the_buffers(app, memory, tmp_path):
    for tile, data in memory.items():
        (tmp_path / f"tile-{tile}.bin").write_bytes(data)
    (tmp_path / "tile-007.bin").write_bytes(b"not tile 7: a leading zero")
    from_buffers = kiv_package.triage(app, memory)
    assert kiv_package.triage(app, tmp_path) == from_buffers
    assert kiv_package.triage(app, str(tmp_path)) == from_buffers

    assert kiv_package.triage(app, BytesPath(tmp_path)) == from_buffers


def test_fill_byte_and_load_base(app):
    # Logits left as the host filled them: untouched, though they differ from the loaded zeros.
    filled = dump(2, 0x4C130, b"\xee" * 1000)
    assert kiv_package.triage(app, {0: filled}).tiles[0].outputs[0].status == kiv_package.OutputStatus.written
    assert kiv_package.triage(app, {0: filled}, fill=0xEE).tiles[0].outputs[0].status == \
        kiv_package.OutputStatus.untouched
    # The same bytes taken to start 0x10 higher: the words are read 0x10 bytes earlier.
    tile = kiv_package.triage(app, {0: filled[0x10:]}, load_base=0x4C010).tiles[0]
    assert (tile.state, tile.pc) == (2, 0x4C130)


def test_faults_in_the_arguments(app, example, tmp_path):
    with pytest.raises(ValueError, match="fill must lie in 0..255"):
        kiv_package.triage(app, {}, fill=256)
    with pytest.raises(TypeError, match="profile must be ProfileReport or None"):
        kiv_package.triage(app, {}, RUN)
    with pytest.raises(TypeError, match="memory must be a dict"):
        kiv_package.triage(app, [b""])
    with pytest.raises(TypeError, match="C-contiguous buffer"):
        kiv_package.triage(app, {0: "text"})
    # The folder and its dumps are the caller's: Python's own OSError, as open() raises it, with
    # the path in the type given, and no PackageError.
    (tmp_path / "a-file").write_bytes(b"")
    (tmp_path / "folded" / "tile-0.bin").mkdir(parents=True)
    for folder, os_error, filename in [
        (tmp_path / "nowhere", FileNotFoundError, str(tmp_path / "nowhere")),
        ("/nonexistent", FileNotFoundError, "/nonexistent"),
        (tmp_path / "a-file", NotADirectoryError, str(tmp_path / "a-file")),
        (tmp_path / "folded", IsADirectoryError, str(tmp_path / "folded" / "tile-0.bin")),
        (BytesPath(tmp_path / "folded"), IsADirectoryError, bytes(tmp_path / "folded" / "tile-0.bin")),
    ]:
        with pytest.raises(os_error) as caught:
            kiv_package.triage(app, folder)
        assert type(caught.value) is os_error and caught.value.filename == filename, folder
        assert str(caught.value) == str(os_error(caught.value.errno, os.strerror(caught.value.errno), filename))
    # A report of the same plans with another tile's steps is another package's.
    other = kiv_package.read(example)
    other.profile_tiles[3].physical_tile = 1470
    other_run = kiv_package.profile_report(other, RUN, clock_hz=1e9)
    with pytest.raises(kiv_package.ArgumentError, match="profile 3 is of tile 1470"):
        kiv_package.triage(app, {}, other_run)


def test_a_tile_whose_word_the_run_gainsays_is_grouped_apart(app):
    # Tile 0's word says finished, its plan stopped; tile 1's says not started, its plan finished and
    # it wrote its logits.
    run = kiv_package.profile_report(app, struct.pack("<5Q", 100, UNSET, UNSET, UNSET, UNSET) + RUN[8 * 5:],
                                     clock_hz=1e9)
    result = kiv_package.triage(app, {0: dump(2, 0x4C130), 1: dump(0, 0, b"\x01" * 1000)}, run)
    assert result.tiles[0].disagrees == [kiv_package.Disagreement.profile]
    assert result.tiles[1].disagrees == [kiv_package.Disagreement.profile, kiv_package.Disagreement.outputs]
    assert [(g.disagree, g.state, g.tiles) for g in result.groups if g.disagree] == [(True, 2, [0]), (True, 0, [1])]
    assert not result.all_finished


def test_dumps_that_cannot_be_a_run_are_doubted_and_grouped_as_one(app):
    # Every tile of the example holds a word that names no state, one of four, at another pc each.
    words = [bytearray(DIAGNOSTICS + 8) for _ in range(4)]
    for i, word in enumerate(words):
        word[DIAGNOSTICS:] = struct.pack("<II", 0x5A5A_0000 + i, 0x4C000 + 4 * i)
    memory = {t: words[t % 4] for t in range(1472)}
    result = kiv_package.triage(app, memory)
    assert result.warnings == [
        "1,472 of 1,472 tiles hold a state outside 0 to 3: are these dumps of a run of this package, "
        "starting at 0x4c000?"]
    assert [(g.unknown_states, g.state, g.pc, len(g.tiles)) for g in result.groups] == [(True, None, None, 1472)]
    assert result.tiles[5].state == 0x5A5A_0001
    # Every other tile names a state, as a run's do: half is not more than half.
    for t in range(0, 1472, 2):
        memory[t] = dump(2, 0x4C130)
    plausible = kiv_package.triage(app, memory)
    assert plausible.warnings == [] and not any(g.unknown_states for g in plausible.groups)


def test_where_the_diagnostic_words_lie(app, example):
    # The example's words are at 0x4e010 of every tile: a dump from 0x50000 starts above them.
    above = kiv_package.triage(app, {0: bytes(0x100)}, load_base=0x50000).tiles[0]
    assert (above.dump, above.dump_base, above.diagnostic_address, above.state) == (
        kiv_package.DumpStatus.below_base, 0x50000, 0x4E010, None)
    moved = kiv_package.read(example)
    moved.tiles[0].diagnostic_address = 0xFFFF_FFFF
    # Outside tile memory whatever the dump, and said so where the dump starts above it too.
    for load_base in (0x4C000, 0x50000):
        outside = kiv_package.triage(moved, {0: dump(2, 0x4C130)}, load_base=load_base).tiles[0]
        assert (outside.dump, outside.diagnostic_address, outside.state) == (
            kiv_package.DumpStatus.outside_memory, 0xFFFF_FFFF, None)
    assert str(kiv_package.DumpStatus.outside_memory) == "outside_memory"
