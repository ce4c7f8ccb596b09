#!/usr/bin/env python3
"""tools/demo.py (scripts/demo.sh after its build) given what is not there:
one line that names it and exit 1, never a traceback. Booting a folder is
tests/e2e/test_install.py. Runs standalone: python3 tests/tools/test_demo.py
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


class DemoArgumentsTest(unittest.TestCase):
    def test_a_missing_file_or_folder_is_one_line(self):
        with tempfile.TemporaryDirectory(prefix="tolvar-demo-test-") as scratch:
            file = Path(scratch) / "file"
            file.write_text("version = 1\n")
            cases = [
                (["--config", f"{scratch}/missing.toml"], f"demo: {scratch}/missing.toml: no such file"),
                (["--config", scratch], f"demo: {scratch}: no such file"),
                (["--esp", f"{scratch}/missing"], f"demo: {scratch}/missing: no such folder"),
                (["--esp", str(file)], f"demo: {file}: no such folder"),
            ]
            for arguments, line in cases:
                with self.subTest(arguments=arguments):
                    result = subprocess.run([sys.executable, str(REPO / "tools/demo.py"), *arguments],
                                            capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, line + "\n")


if __name__ == "__main__":
    unittest.main()
