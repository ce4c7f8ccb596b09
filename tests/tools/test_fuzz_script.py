#!/usr/bin/env python3
"""scripts/fuzz.sh --check: every fuzz target has its line of options, and
every seed folder and dictionary a line names exists, so that no target
starts from nothing unseen. Runs standalone:
python3 tests/tools/test_fuzz_script.py
"""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def check(repo):
    return subprocess.run(["bash", str(repo / "scripts" / "fuzz.sh"), "--check"], capture_output=True, text=True,
                          timeout=60)


class FuzzScriptTest(unittest.TestCase):

    def test_every_target_of_the_repository_has_its_seeds(self):
        result = check(REPO)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_a_missing_seed_folder_or_line_is_named(self):
        with tempfile.TemporaryDirectory(prefix="tolvar-fuzz-script-") as scratch:
            copy = Path(scratch)
            (copy / "scripts").mkdir()
            shutil.copy(REPO / "scripts" / "fuzz.sh", copy / "scripts")
            shutil.copytree(REPO / "tests" / "fuzz", copy / "tests" / "fuzz")
            shutil.rmtree(copy / "tests" / "fuzz" / "corpus" / "dtbfile")
            (copy / "tests" / "fuzz" / "FuzzNew.cpp").write_text("// a new target\n")
            result = check(copy)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.splitlines(),
                             ["fuzz.sh: FuzzDtbFile names tests/fuzz/corpus/dtbfile, which does not exist",
                              "fuzz.sh: FuzzNew has no line in Options"])


if __name__ == "__main__":
    unittest.main()
