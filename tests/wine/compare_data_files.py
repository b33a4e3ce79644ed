#!/usr/bin/env python3
"""Compares the structure of two data files, element by element.

    compare_data_files.py FILE_A FILE_B

The files are the XML data files of two runs of the same scenario (one under
Wine, one native). They must have
  - the same elements in the same order, where a run of elements of one name
    (one per process, per interface, ...) counts as one group, since how many
    there are depends on the moment;
  - the same attribute names in the same order, and the same literal text
    around them (blanks, " = ", line ends, indentation), for every element;
  - the same formatting class of every value (integer, a fixed number of
    decimals, a time stamp, empty, text), attribute by attribute. Values
    themselves may differ: most depend on the time or the moment.
The only structure that may differ is what the collector writes only when a
command printed something (OPTIONAL_ATTRIBUTES, OPTIONAL_ELEMENTS): one run's
command may come back empty, for instance when the machine is loaded, while
the other's answers.
Exit status 0 when they match, 1 with one line per difference when they do
not, 2 on a usage or read error. Importable: compare(text_a, text_b) returns
the list of differences.
"""
import re
import sys

_TAG_NAME = re.compile(r"<(/?)([A-Za-z_][\w.-]*)")
_ATTRIBUTE = re.compile(r'([A-Za-z_][\w.-]*)\s*=\s*"([^"]*)"')
_VALUE = re.compile(r'"[^"]*"')

_CLASSES = [
    ("integer", re.compile(r"-?\d+")),
    ("time", re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")),
    ("time.fraction", re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+")),
]
_DECIMAL = re.compile(r"-?\d+\.(\d+)")

# Attributes that an element leaves out when their command prints no line,
# by element. Everything else in an element is written whatever the commands
# print (fallback values such as "unknown" or "No Data"), so it stays checked.
OPTIONAL_ATTRIBUTES = {
    # The issue banner and the fully qualified host name.
    "AISCPUINFO": ("AISCPU_14", "AISCPU_19"),
}
# Elements written only from a command's output lines: none at all when the
# command printed nothing.
OPTIONAL_ELEMENTS = (
    # One per logical processor of the processor topology command.
    "AISCPUPROC",
)


def value_class(value):
    """The formatting class of one attribute value."""
    if value == "":
        return "empty"
    for name, pattern in _CLASSES:
        if pattern.fullmatch(value):
            return name
    decimal = _DECIMAL.fullmatch(value)
    if decimal:
        return "decimal.%d" % len(decimal.group(1))
    return "text"


def tokens(text):
    """(text before the tag, tag) pairs, and the text after the last tag.

    A '>' inside a quoted value does not end the tag."""
    out = []
    pos = 0
    while True:
        start = text.find("<", pos)
        if start < 0:
            return out, text[pos:]
        end = start + 1
        quoted = False
        while end < len(text) and (quoted or text[end] != ">"):
            if text[end] == '"':
                quoted = not quoted
            end += 1
        if end >= len(text):
            raise ValueError("unterminated tag at offset %d" % start)
        out.append((text[pos:start], text[start:end + 1]))
        pos = end + 1


class Group:
    """Consecutive tags of one element name."""

    def __init__(self, name):
        self.name = name
        self.shapes = set()  # (text before, tag with every value emptied)
        self.attributes = []  # attribute names in order of first appearance
        self.classes = {}  # attribute name -> set of value classes
        self.count = 0

    def add(self, before, tag):
        self.count += 1
        # Text between tags: its layout counts, and it must hold no data.
        layout = before if before.strip() == "" else "{%s}" % value_class(before.strip())
        self.shapes.add((layout, _VALUE.sub('""', tag)))
        for name, value in _ATTRIBUTE.findall(tag):
            if name not in self.classes:
                self.attributes.append(name)
                self.classes[name] = set()
            self.classes[name].add(value_class(value))


def groups(text, leave_out=()):
    """The groups of tags, without the elements named in leave_out."""
    pairs, tail = tokens(text)
    result = []
    for before, tag in pairs:
        match = _TAG_NAME.match(tag)
        if not match:
            raise ValueError("not an element tag: %r" % tag[:80])
        name = match.group(2)
        if name in leave_out:
            continue
        if not result or result[-1].name != name:
            result.append(Group(name))
        result[-1].add(before, tag)
    return result, tail


def _without_attributes(group, names):
    """The group's shapes and attribute list with the named attributes cut out.

    An attribute goes with the one blank before it, as it is written."""
    shapes = set(group.shapes)
    for name in names:
        pattern = re.compile(r' %s = ""' % re.escape(name))
        shapes = {(before, pattern.sub("", tag)) for before, tag in shapes}
    return shapes, [a for a in group.attributes if a not in names]


def _classes_differ(a, b):
    # A text attribute (a name, a path, a command line) may hold any value,
    # digits or nothing included; every other attribute keeps one format.
    if "text" in a or "text" in b:
        return False
    return a != b


def compare(text_a, text_b, label_a="first", label_b="second"):
    differences = []
    try:
        groups_a, tail_a = groups(text_a)
        groups_b, tail_b = groups(text_b)
        # An optional element that only one file has is left out of both.
        names_a = {g.name for g in groups_a}
        names_b = {g.name for g in groups_b}
        one_sided = tuple(n for n in OPTIONAL_ELEMENTS if (n in names_a) != (n in names_b))
        if one_sided:
            groups_a, tail_a = groups(text_a, one_sided)
            groups_b, tail_b = groups(text_b, one_sided)
    except ValueError as error:
        return ["cannot read a data file: %s" % error]
    names_a = [g.name for g in groups_a]
    names_b = [g.name for g in groups_b]
    if names_a != names_b:
        differences.append("element order differs:\n  %s: %s\n  %s: %s"
                           % (label_a, " ".join(names_a), label_b, " ".join(names_b)))
        # Go on with the groups that both files have, in the first file's order.
    by_name_b = {}
    for group in groups_b:
        by_name_b.setdefault(group.name, []).append(group)
    seen = {}
    for group_a in groups_a:
        index = seen.get(group_a.name, 0)
        seen[group_a.name] = index + 1
        candidates = by_name_b.get(group_a.name, [])
        if index >= len(candidates):
            continue
        group_b = candidates[index]
        where = "%s (group %d)" % (group_a.name, index + 1)
        # An optional attribute that only one file has is left out of both.
        one_sided = set(group_a.attributes) ^ set(group_b.attributes)
        one_sided &= set(OPTIONAL_ATTRIBUTES.get(group_a.name, ()))
        shapes_a, attributes_a = _without_attributes(group_a, one_sided)
        shapes_b, attributes_b = _without_attributes(group_b, one_sided)
        if shapes_a != shapes_b:
            only_a = sorted(shapes_a - shapes_b)
            only_b = sorted(shapes_b - shapes_a)
            differences.append("%s: layout differs:\n  only in %s: %r\n  only in %s: %r"
                               % (where, label_a, only_a[:2], label_b, only_b[:2]))
        if attributes_a != attributes_b:
            differences.append("%s: attributes differ:\n  %s: %s\n  %s: %s"
                               % (where, label_a, " ".join(group_a.attributes), label_b,
                                  " ".join(group_b.attributes)))
            continue
        for attribute in attributes_a:
            classes_a = group_a.classes[attribute]
            classes_b = group_b.classes[attribute]
            if _classes_differ(classes_a, classes_b):
                differences.append("%s %s: values formatted as %s in %s but as %s in %s"
                                   % (where, attribute, "/".join(sorted(classes_a)), label_a,
                                      "/".join(sorted(classes_b)), label_b))
    if tail_a != tail_b:
        differences.append("text after the root element differs: %r / %r" % (tail_a, tail_b))
    return differences


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    texts = []
    for path in argv[1:]:
        try:
            with open(path, "rb") as f:
                texts.append(f.read().decode("latin-1"))
        except OSError as error:
            print("cannot read %s: %s" % (path, error), file=sys.stderr)
            return 2
    differences = compare(texts[0], texts[1], argv[1], argv[2])
    for line in differences:
        print(line)
    if differences:
        return 1
    elements = sum(g.count for g in groups(texts[0])[0])
    print("data files match in structure (%d tags in %s)" % (elements, argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
