"""The Python example and the install session of the README run as printed."""

import re
import subprocess
import sys

from conftest import SOURCE_DIR, module_environment


def readme_example():
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme[readme.index("## Use it from your project"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_example_runs(example, tmp_path):
    code = readme_example()
    assert len(code.splitlines()) == 5
    (tmp_path / "examples").mkdir()
    (tmp_path / "examples" / "example.kivpkg").symlink_to(example)
    (tmp_path / "example.py").write_text(code)
    child = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=module_environment(),
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert re.fullmatch(r".+ 1472 0x4c000 \[[ 0-9]+\]\n", child.stdout), child.stdout



def test_the_readme_install_session_runs(example, tmp_path):
    readme = (SOURCE_DIR / "README.md").read_text()
    assert "\n    .venv/bin/pip install --no-build-isolation .\n" in readme
    session = re.search(r"\n    \$ \.venv/bin/python\n((?:    .*\n)+)", readme).group(1)
    lines = [line[4:] for line in session.splitlines()]
    (tmp_path / "examples").mkdir()
    (tmp_path / "examples" / "example.kivpkg").symlink_to(example)
    # Typed at the interpreter's prompt: what an expression gives is printed.
    child = subprocess.run([sys.executable, "-q", "-i"], cwd=tmp_path, env=module_environment(), timeout=60,
                           input="".join(line[4:] + "\n" for line in lines if line.startswith(">>> ")),
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [line for line in lines if not line.startswith(">>> ")]
