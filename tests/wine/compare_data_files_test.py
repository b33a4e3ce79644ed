#!/usr/bin/env python3
"""The data-file comparison on small files: what it lets pass and what not."""
import os
import sys
import unittest

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_data_files import compare, value_class  # noqa: E402

BASE = (
    '<RAZuzid agentVersion="1.0.0" osType="Linux" customerKey="C1" systemKey="S1">\r\n'
    '\t<DAISINFO DAIS_1 = "4247" DAIS_2 = "0.25" DAIS_3 = "2026-12-27 13:50:45.274079" ></DAISINFO>\r\n'
    '\t<AIP>\r\n'
    '\t\t<AIPINFO AIP_0 = "1" AIP_3 = "(init)" AIP_27 = ""  AIP_30 = "/sbin/init"></AIPINFO>\r\n'
    '\t\t<AIPINFO AIP_0 = "2" AIP_3 = "(kthreadd)" AIP_27 = ""  AIP_30 = ""></AIPINFO>\r\n'
    '\t</AIP>\r\n'
    '</RAZuzid>'
)
# The CPU and host elements, with every attribute that is written only when
# its command answers, and the processor elements.
CPU = BASE.replace(
    '\t<AIP>',
    '\t<AISCPUINFO AISCPU_1 = "2" AISCPU_13 = "1.0.0" AISCPU_14 = "Debian 12" AISCPU_15 = " up 1:53" '
    'AISCPU_17 = "2026-12-27 14:56:01.719325" AISCPU_19 = "vm" ></AISCPUINFO>\r\n'
    '\t<AISCPUPROC AISCPUP_1 = "0" AISCPUP_2 = "0" AISCPUP_6 = "x"  AISCPUP_7 = "y" ></AISCPUPROC>\r\n'
    '\t<AISCPUPROC AISCPUP_1 = "1" AISCPUP_2 = "0" AISCPUP_6 = "x"  AISCPUP_7 = "y" ></AISCPUPROC>\r\n'
    '\t<AIP>')
NO_PROC = CPU.replace(CPU[CPU.index("\t<AISCPUPROC"):CPU.index("\t<AIP>")], "")


class CompareTest(unittest.TestCase):
    def test_value_classes(self):
        for value, expected in [("0", "integer"), ("-12", "integer"), ("9223372036854775808", "integer"),
                                ("0.25", "decimal.2"), ("-1.5", "decimal.1"),
                                ("2026-12-27 13:50:45", "time"), ("0001-01-01 00:00:00.000000", "time.fraction"),
                                ("2026-12-27 13:50:45.74079", "time.fraction"), ("", "empty"),
                                ("(kworker/0:0)", "text"), ("1e+20", "text")]:
            with self.subTest(value=value):
                self.assertEqual(value_class(value), expected)

    def test_what_passes(self):
        cases = {
            "the same file": BASE,
            "other values of the same classes": BASE.replace('"4247"', '"1"').replace('"0.25"', '"99.00"')
                                                    .replace("13:50:45.274079", "00:00:00.5"),
            "another number of elements in a group":
                BASE.replace('\t</AIP>', '\t\t<AIPINFO AIP_0 = "3" AIP_3 = "x" AIP_27 = ""  AIP_30 = ""></AIPINFO>\r\n'
                                         '\t</AIP>'),
            "a text value that looks like a number": BASE.replace('"(kthreadd)"', '"12"'),
        }
        for name, other in cases.items():
            with self.subTest(name):
                self.assertEqual(compare(BASE, other), [])

    def test_what_a_command_without_output_may_leave_out(self):
        cases = {
            "no host name, the last attribute": CPU.replace(' AISCPU_19 = "vm"', ""),
            "no issue banner, inside the element": CPU.replace(' AISCPU_14 = "Debian 12"', ""),
            "neither": CPU.replace(' AISCPU_14 = "Debian 12"', "").replace(' AISCPU_19 = "vm"', ""),
            "no processor elements": NO_PROC,
        }
        for name, other in cases.items():
            with self.subTest(name):
                self.assertEqual(compare(CPU, other), [])
                self.assertEqual(compare(other, CPU), [])

    def test_what_stays_checked_around_optional_parts(self):
        cases = {
            "a left-out attribute that leaves its blank": (CPU.replace(' AISCPU_19 = "vm"', " "), "layout"),
            "an attribute with a fallback value missing": (CPU.replace(' AISCPU_15 = " up 1:53"', ""),
                                                           "attributes differ"),
            "an optional attribute in another element": (BASE.replace(' DAIS_2 = "0.25"', ' AISCPU_19 = "vm"'),
                                                          "attributes differ"),
            "a time stamp beside a left-out attribute": (CPU.replace(' AISCPU_19 = "vm"', "").replace(
                '"2026-12-27 14:56:01.719325"', '"2026-12-27 14:56:01"'), "AISCPU_17"),
            "a processor element missing an attribute": (CPU.replace(' AISCPUP_2 = "0"', "", 1), "layout"),
            "the processor elements but the CPU element missing": (
                CPU.replace(CPU[CPU.index("\t<AISCPUINFO"):CPU.index("\t<AISCPUPROC")], ""), "element order"),
        }
        for name, (other, expected) in cases.items():
            with self.subTest(name):
                differences = compare(CPU, other)
                self.assertTrue(differences, "no difference found")
                self.assertIn(expected, "\n".join(differences))

    def test_what_fails(self):
        cases = {
            "an integer written with decimals": (BASE.replace('DAIS_1 = "4247"', 'DAIS_1 = "4247.00"'), "DAIS_1"),
            "other decimals": (BASE.replace('"0.25"', '"0.250"'), "DAIS_2"),
            "a time stamp without its fraction": (BASE.replace("13:50:45.274079", "13:50:45"), "DAIS_3"),
            "a missing attribute": (BASE.replace(' DAIS_2 = "0.25"', ""), "attributes differ"),
            "attributes in another order": (BASE.replace('DAIS_1 = "4247" DAIS_2 = "0.25"',
                                                         'DAIS_2 = "0.25" DAIS_1 = "4247"'), "attributes differ"),
            "another blank before the end of the tag": (BASE.replace('" ></DAISINFO>', '"></DAISINFO>'), "layout"),
            "a single blank where two belong": (BASE.replace('AIP_27 = ""  AIP_30', 'AIP_27 = "" AIP_30'), "layout"),
            "LF where CR LF belongs": (BASE.replace("</DAISINFO>\r\n", "</DAISINFO>\n"), "layout"),
            "a missing element": (BASE.replace(BASE[BASE.index("\t<DAISINFO"):BASE.index("\t<AIP>")], ""),
                                  "element order"),
            "text inside an element": (BASE.replace("></DAISINFO>", ">5</DAISINFO>"), "layout"),
            "something after the root": (BASE + "\r\n", "after the root"),
            "a file cut short": (BASE[:BASE.index("AIP_30")], "cannot read"),
        }
        for name, (other, expected) in cases.items():
            with self.subTest(name):
                differences = compare(BASE, other)
                self.assertTrue(differences, "no difference found")
                self.assertIn(expected, "\n".join(differences))


if __name__ == "__main__":
    unittest.main()
