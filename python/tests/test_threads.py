"""Reads run without the GIL: threads read packages in parallel."""

import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

import kiv_package
from conftest import module_environment


def test_a_thread_pool_reads_several_packages_at_once(fixtures, example):
    sources = [example, fixtures / "rich.kivpkg", (fixtures / "rich.kivpkg").read_bytes(),
               fixtures / "minimal.kivpkg", fixtures / "no_tiles.kivpkg"] * 4

    def outcome(source):
        try:
            app = kiv_package.read(source)
            return len(app.tiles), app.compiler_version
        except kiv_package.PackageError as error:
            return error.debug

    expected = [outcome(source) for source in sources]
    with ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(outcome, sources)) == expected
    assert expected[:5] == [(1472, expected[0][1]), (2, "kivc 2.3 ü"), (2, "kivc 2.3 ü"), (1, "kivc 1.0"),
                            'Invalid("application has no tiles")']


@pytest.mark.parametrize("read", ["read", "read_unvalidated"])
def test_a_read_waiting_for_its_input_lets_other_threads_run(fixtures, tmp_path, read):
    # The read opens a FIFO and waits there until this process itself writes into it: were the
    # GIL held while waiting, the writer could never run and the child would hang.
    script = textwrap.dedent(
        """
        import os, sys, threading
        import kiv_package
        fifo, package, read = sys.argv[1], sys.argv[2], getattr(kiv_package, sys.argv[3])
        os.mkfifo(fifo)
        result = {}
        reader = threading.Thread(target=lambda: result.update(app=read(fifo)))
        reader.start()
        with open(fifo, "wb") as pipe:
            pipe.write(open(package, "rb").read())
        reader.join()
        print(len(result["app"].tiles))
        """
    )
    child = subprocess.run(
        [sys.executable, "-c", script, str(tmp_path / "fifo"), str(fixtures / "rich.kivpkg"), read],
        env=module_environment(), capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "2\n", "")


def test_records_changed_on_another_thread_do_not_reach_a_call_in_progress():
    # Calls that release the GIL read a snapshot of their records: the binding's slices replaced,
    # or moved out into a Python list by reading them, while place_tensor or gather copies must
    # neither crash the interpreter nor change what the call copies. Either thread may go first:
    # the call sees the old record whole or the new one, never a part of each. Run in a child,
    # which a crash ends alone.
    script = textwrap.dedent(
        """
        import copy, threading
        import kiv_package
        count = 40000  # slices: their list outgrows the heap's small blocks, so a freed one faults
        binding = kiv_package.Binding(name="x", dtype="u8", shape=[4 * count], slices=[
            kiv_package.RegionSlice(tile=0, tile_address=0x4C000 + 4 * i, file_offset=4 * i, size=4)
            for i in range(count)])
        app = kiv_package.Application(inputs=[binding])
        host = bytes(range(256)) * (count // 64)
        outcomes = set()

        def gather(shared, memory):
            try:
                outcomes.add(("gather", kiv_package.gather(shared, "x", memory, 0x4C000).nbytes))
            except KeyError:  # the new record, which has no inputs
                outcomes.add(("gather", "gone"))

        for round in range(100):
            fresh = copy.deepcopy(binding)  # its slices still in C++, not yet in a Python list
            image = bytearray(4 * count)
            placed = []
            worker = threading.Thread(target=lambda: placed.append(
                kiv_package.place_tensor(fresh, host, 0, image, 0x4C000)))
            worker.start()
            if round % 2:
                fresh.slices = []
            else:
                fresh.slices.clear()
            worker.join()
            # All of the old record's slices placed, or the new one's none.
            whole = (placed == [4 * count] and image == host) or (placed == [0] and not any(image))
            assert whole, (round, placed, sum(a == b for a, b in zip(image, host)))
            outcomes.add(("place", placed[0]))
            shared = copy.deepcopy(app)
            worker = threading.Thread(target=gather, args=(shared, {0: host}))
            worker.start()
            shared.inputs = []
            worker.join()
        assert outcomes <= {("place", 0), ("place", 4 * count), ("gather", 4 * count), ("gather", "gone")}, outcomes
        print("whole")
        """
    )
    child = subprocess.run([sys.executable, "-c", script], env=module_environment(), capture_output=True,
                           text=True, timeout=300)
    assert (child.returncode, child.stdout, child.stderr) == (0, "whole\n", "")
