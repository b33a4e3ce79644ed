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

if __name__ == "__main__":
    unittest.main()
