"""Application.to_dict and from_dict against the tools that do the same work: `kivpkg dump --json
--with-data` and `kivpkg build`, on one package of 4,096 tiles and 819,200 profile steps.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_dicts.py [build/kivpkg]

Prints the best of three runs of each and the ratios. The tools run as whole processes (reading
and writing files included); to_dict starts from the read Application and from_dict from the
parsed JSON, so each Python figure leaves out work its tool does.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import kiv_package

TILES = 4096
STEPS_PER_TILE = 200
ROUNDS = 3


def workload():
    steps = [kiv_package.ProfileStep(local_index=i, phase=i % 7, epoch=i // 50, operation=f"op{i % 300}",
                                     kind=kiv_package.ProfileStepKind(i % 2), kernel=f"kernel{i % 40}")
             for i in range(STEPS_PER_TILE)]
    app = kiv_package.Application(compiler_version="bench")
    app.tiles = [kiv_package.TileImage(physical_tile=t, segments=[
        kiv_package.Segment(address=0x4C000, memory_size=0x400, data=bytes([t % 256]) * 256)]) for t in range(TILES)]
    app.profile_tiles = [kiv_package.TileProfilePlan(physical_tile=t, steps=steps) for t in range(TILES)]
    return app


def best(run):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
        del result  # freeing a million dicts is not part of making them
    return min(times)


def main():
    kivpkg = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(kiv_package.__file__), "..", "..",
                                                                "kivpkg")
    with tempfile.TemporaryDirectory() as folder:
        package = os.path.join(folder, "bench.kivpkg")
        dump = os.path.join(folder, "bench.json")
        kiv_package.write(workload(), package)

        def run_dump():
            with open(dump, "w") as out:
                subprocess.run([kivpkg, "dump", "--json", "--with-data", package], stdout=out, check=True)

        dump_time = best(run_dump)
        build_time = best(lambda: subprocess.run([kivpkg, "build", dump, "-o", os.path.join(folder, "b.kivpkg")],
                                                 check=True))
        app = kiv_package.read(package)
        to_dict_time = best(app.to_dict)
        with open(dump) as file:
            data = json.load(file)
        assert app.to_dict() == data
        from_dict_time = best(lambda: kiv_package.from_dict(data))
        assert kiv_package.from_dict(data) == app

    print(f"{TILES} tiles, {TILES * STEPS_PER_TILE} steps, best of {ROUNDS}")
    print(f"to_dict    {to_dict_time:7.3f} s   kivpkg dump --json --with-data {dump_time:7.3f} s   "
          f"ratio {to_dict_time / dump_time:.2f}")
    print(f"from_dict  {from_dict_time:7.3f} s   kivpkg build                   {build_time:7.3f} s   "
          f"ratio {from_dict_time / build_time:.2f}")


if __name__ == "__main__":
    main()
