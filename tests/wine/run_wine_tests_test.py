#!/usr/bin/env python3
"""The Wine runner on a machine that cannot host the test target: a skip
(exit 77) only when CI is unset, a failure in CI."""
import os
import stat
import sys
import tempfile
import unittest

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_wine_tests  # noqa: E402


class TargetThatCannotStartTest(unittest.TestCase):
    def exit_code(self, ci):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "target.sh")
            with open(script, "w") as out:
                out.write("#!/bin/sh\necho 'target.sh: cannot start a test target here: needs root' >&2\nexit 77\n")
            os.chmod(script, stat.S_IRWXU)
            saved = os.environ.pop("CI", None)
            if ci is not None:
                os.environ["CI"] = ci
            try:
                with self.assertRaises(SystemExit) as ended:
                    run_wine_tests.Target(script).start()
                return ended.exception.code
            finally:
                os.environ.pop("CI", None)
                if saved is not None:
                    os.environ["CI"] = saved

    def test_skips_only_outside_ci(self):
        self.assertEqual(self.exit_code(None), 77)
        self.assertEqual(self.exit_code(""), 77)
        self.assertEqual(self.exit_code("true"), 1)



class SecretFormsTest(unittest.TestCase):
    """The leak check finds a password however the library wrote it."""

    def test_every_written_form(self):
        forms = run_wine_tests.secret_forms("a&b<\"c'%\\")
        for written in ["a&b<\"c'%\\",                       # raw
                        "a&amp;b&lt;&quot;c&apos;%\\",          # a data file's attribute
                        'a&b<""c\'"%"\\\\',                # the client's cmd.exe line
                        "'a&b<\"c'\\''%\\'"]:                 # a remote shell word
            self.assertIn(written, forms)

    def test_the_own_clients_process_record_aside(self):
        record = b'\r\n\t<AIPINFO AIP_3 = "(cmd.exe)" AIP_27 = "cmd.exe /C TarvenholtPlink.exe -pw s&amp;cret" >'
        self.assertFalse(run_wine_tests.holds_secret(record, b"s&amp;cret"))
        self.assertTrue(run_wine_tests.holds_secret(record + b'\r\n\t<AISX X = "s&amp;cret" ></AISX>',
                                                    b"s&amp;cret"))

class RetryAfterWinesOwnStartFailureTest(unittest.TestCase):
    """Only a failed run whose collector log holds Wine's own failed process
    start (error 1359) runs again, and only once."""

    class Place(run_wine_tests.Workplace):
        def __init__(self, folder, log):
            self.dir = folder
            os.makedirs(os.path.join(folder, "c", "logs"))
            with open(os.path.join(folder, "c", "logs", "log.txt"), "w") as out:
                out.write(log)

        def close(self, keep):
            pass

    def runs(self, outcomes):
        """Runs a scenario whose attempts fail or pass as outcomes says
        ((passes, log text) per attempt); returns the attempts made and the
        last checks."""
        attempts = []

        def scenario(args, checks, work):
            passes, log = outcomes[len(attempts)]
            attempts.append(passes)
            work.append(self.Place(tempfile.mkdtemp(dir=self.folder), log))
            checks.check(passes, "the fake scenario passes")

        saved = dict(run_wine_tests.SCENARIOS)
        run_wine_tests.SCENARIOS["fake"] = scenario
        try:
            with tempfile.TemporaryDirectory() as self.folder:
                checks = run_wine_tests.run_with_retry(type("Args", (), {"scenario": "fake"})())
        finally:
            run_wine_tests.SCENARIOS.clear()
            run_wine_tests.SCENARIOS.update(saved)
        return len(attempts), checks.failed

    def test_only_wines_own_failure_runs_again_once(self):
        wine = "Failed to create a process. Cmd = cat /proc/meminfo. Error code = 1359.\r\n"
        other = "Failed to create a process. Cmd = cat /proc/meminfo. Error code = 2.\r\n"
        cases = [
            ([(True, wine)], 1, 0),                  # passed: no second run
            ([(False, wine), (True, "")], 2, 0),     # Wine's failure, then a pass
            ([(False, wine), (False, wine)], 2, 1),  # a second failure stands
            ([(False, other)], 1, 1),                # any other failure stands at once
            ([(False, "")], 1, 1),
        ]
        for outcomes, attempts, failed in cases:
            self.assertEqual(self.runs(outcomes), (attempts, failed), outcomes)


if __name__ == "__main__":
    unittest.main()
