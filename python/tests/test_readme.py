"""The Python example of the README runs as printed."""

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
