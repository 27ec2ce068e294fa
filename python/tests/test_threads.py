"""Reads run without the GIL: threads read packages in parallel."""

import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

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


def test_a_read_waiting_for_its_input_lets_other_threads_run(fixtures, tmp_path):
    # The read opens a FIFO and waits there until this process itself writes into it: were the
    # GIL held while waiting, the writer could never run and the child would hang.
    script = textwrap.dedent(
        """
        import os, sys, threading
        import kiv_package
        fifo, package = sys.argv[1], sys.argv[2]
        os.mkfifo(fifo)
        result = {}
        reader = threading.Thread(target=lambda: result.update(app=kiv_package.read(fifo)))
        reader.start()
        with open(fifo, "wb") as pipe:
            pipe.write(open(package, "rb").read())
        reader.join()
        print(len(result["app"].tiles))
        """
    )
    child = subprocess.run(
        [sys.executable, "-c", script, str(tmp_path / "fifo"), str(fixtures / "rich.kivpkg")],
        env=module_environment(), capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "2\n", "")
