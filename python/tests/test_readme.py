"""The README's Python examples run as printed, under the interpreter the README names."""

import re
import shlex
import subprocess
import textwrap

import kiv_package
from conftest import SOURCE_DIR, module_environment

README = (SOURCE_DIR / "README.md").read_text()


def python_blocks(text):
    """Every ```python block of `text`, in order, an indented one (in a list item) dedented."""
    return [textwrap.dedent(m.group(2)) for m in re.finditer(r"^( *)```python\n(.*?)^\1```", text, re.S | re.M)]


def readme_example():
    return python_blocks(README[README.index("## Use it from your project"):])[0]


def readme_command():
    """How the README runs its example: `PYTHONPATH=... INTERPRETER example.py`."""
    line = re.search(r"^ +PYTHONPATH=build/python (\S+) example\.py$", README, re.M)
    assert line, "the README says how to run its example"
    return line.group(1)


def run_as_the_readme_does(code, folder, example):
    (folder / "examples").mkdir()
    (folder / "examples" / "example.kivpkg").symlink_to(example)
    (folder / "example.py").write_text(code)
    return subprocess.run(shlex.split(readme_command()) + ["example.py"], cwd=folder, env=module_environment(),
                          capture_output=True, text=True, timeout=120)


def test_the_readme_names_debians_interpreter():
    # The one the module is built and tested with, which sees Debian's numpy.
    assert readme_command() == "/usr/bin/python3"


def test_the_readme_example_runs(example, tmp_path):
    code = readme_example()
    assert len(code.splitlines()) == 5
    child = run_as_the_readme_does(code, tmp_path, example)
    assert child.returncode == 0, child.stderr
    assert re.fullmatch(r".+ 1472 0x4c000 \[[ 0-9]+\]\n", child.stdout), child.stdout


def test_every_python_example_of_the_readme_runs_in_order(example, tmp_path):
    # One session, block after block, as a reader types them; broken.kivpkg is the package
    # read() refuses that one of them names.
    blocks = python_blocks(README)
    assert len(blocks) >= 4
    kiv_package.write(kiv_package.Application(), tmp_path / "broken.kivpkg", validate=False)
    child = run_as_the_readme_does("\n".join(blocks), tmp_path, example)
    assert child.returncode == 0, child.stderr
    # Nothing warned of: no example uses a call the module deprecates.
    assert "Warning" not in child.stderr, child.stderr
    # The first example's line, then the broken package's one finding.
    assert re.fullmatch(r".+ 1472 0x4c000 \[[ 0-9]+\]\nerror no-tiles tiles .+\n", child.stdout), child.stdout
