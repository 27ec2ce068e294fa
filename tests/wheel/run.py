"""tests/wheel/run.py BUILD_DIR: builds the Python wheel offline from this source tree, checks what
it holds, installs it into a fresh virtual environment (with the system's packages: pytest,
numpy, mypy), runs the Python suite against the installed module (BUILD_DIR gives the fixture
writer and kivpkg), then uninstalls it and checks that nothing of it is left.

Run with the interpreter the wheel is for (Debian's /usr/bin/python3)."""

import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
OFFLINE = {"PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}


def fail(message):
    sys.exit(f"wheel test: {message}")


def run(command, **options):
    done = subprocess.run(command, **options)
    if done.returncode != 0:
        fail(f"{' '.join(map(str, command))} exited with {done.returncode}")
    return done


def check_wheel(wheel, version):
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    expected_name = f"kiv_package-{version}-{tag}-{tag}-{platform}.whl"
    if wheel.name != expected_name:
        fail(f"wheel {wheel.name}, expected {expected_name}")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"kiv_package-{version}.dist-info/METADATA").decode()
    package = {n for n in names if not n.startswith(f"kiv_package-{version}.dist-info/")}
    extension = "kiv_package/_kiv_package" + sysconfig.get_config_var("EXT_SUFFIX")
    expected = {"kiv_package/" + f for f in ("__init__.py", "__init__.pyi", "_enums.py", "_errors.py", "_signatures.py",
                                                "py.typed")}
    if package != expected | {extension}:
        fail(f"the wheel holds {sorted(package)}, expected {sorted(expected | {extension})}")
    if f"\nVersion: {version}\n" not in metadata:
        fail(f"the wheel's metadata does not name version {version}")
    if "Requires-Dist: numpy ; extra == 'numpy'" not in metadata or "\nRequires-Dist: numpy\n" in metadata:
        fail("numpy is not an optional extra of the wheel")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: tests/wheel/run.py BUILD_DIR")
    build = pathlib.Path(sys.argv[1]).resolve()
    version = re.search(r"project\(kiv_package VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)
    env = dict(os.environ, **OFFLINE)
    env.pop("PYTHONPATH", None)
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q", "-w", work / "dist",
             SOURCE], env=env)
        wheels = list((work / "dist").glob("*.whl"))
        if len(wheels) != 1:
            fail(f"pip wheel made {[w.name for w in wheels]}")
        check_wheel(wheels[0], version)

        venv = work / "venv"
        run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=env)
        python = venv / "bin" / "python"
        run([python, "-m", "pip", "install", "--no-deps", "-q", wheels[0]], env=env)
        site = pathlib.Path(run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                                env=env, capture_output=True, text=True).stdout.strip())

        # From a folder where the source tree's kiv_package cannot be imported: the suite then
        # tests the installed module, which one of its tests checks.
        tests = dict(env, KIV_BUILD_DIR=str(build), KIV_MODULE_UNDER_TEST=str(site / "kiv_package"))
        run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", SOURCE / "python" / "tests"], cwd=work,
            env=tests)

        run([python, "-m", "pip", "uninstall", "-y", "-q", "kiv-package"], env=env)
        left = sorted(p.name for p in site.iterdir() if p.name.lower().startswith("kiv_package"))
        if left:
            fail(f"pip uninstall left {left} in {site}")
    print(f"wheel test: {wheels[0].name} built, installed, tested and uninstalled")


if __name__ == "__main__":
    main()
