"""Rewrites the generated blocks of README.md from the code that produces them.

Each block sits between `<!-- NAME:start -->` and `<!-- NAME:end -->` and is
the output of one example script, run with the built module:

    PYTHONPATH=build/python:host .venv/bin/python scripts/update_readme.py

With --check it changes nothing and exits 1 when a block is out of date
(tests/python/test_readme.py runs that check).
"""

import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
BLOCKS = {"demo-output": ["examples/demo.py"], "operations-output": ["examples/operations.py"]}


def run(script):
    done = subprocess.run([sys.executable, str(ROOT / script)], capture_output=True, text=True,
                          check=True)
    return done.stdout


def render(text):
    for name, scripts in BLOCKS.items():
        body = "".join(run(s) for s in scripts).rstrip("\n")
        block = f"<!-- {name}:start -->\n```text\n{body}\n```\n<!-- {name}:end -->"
        pattern = re.compile(rf"<!-- {name}:start -->.*?<!-- {name}:end -->", re.S)
        if not pattern.search(text):
            raise SystemExit(f"README.md has no {name} block")
        text = pattern.sub(lambda _: block, text)
    return text


def main():
    current = README.read_text()
    fresh = render(current)
    if "--check" in sys.argv:
        return 0 if fresh == current else 1
    README.write_text(fresh)
    return 0


if __name__ == "__main__":
    sys.exit(main())
