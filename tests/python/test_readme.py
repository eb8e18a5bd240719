"""The README's example output is what the examples print today."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_readme_blocks_match_the_examples():
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / "update_readme.py"), "--check"])
    assert done.returncode == 0, "README.md is out of date: run scripts/update_readme.py"
