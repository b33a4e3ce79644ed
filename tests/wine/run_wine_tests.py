#!/usr/bin/env python3
"""The Windows DLL end to end under Wine, one scenario per run.

    run_wine_tests.py SCENARIO --mingw-dir DIR --wintools DIR
                      [--native-host EXE --native-lib SO] [--target-script SH]

The Windows host program (wine_host.exe, from the MinGW build in --mingw-dir)
loads linuxagentless.dll from the same folder under Wine and drives it
against the test target (tests/e2e/target/target.sh): an sshd on loopback
reached through the Windows plink and its wrapper TarvenholtPlink.exe from
--wintools, through Wine's cmd.exe, with the Windows bsdtar for archives.
Every run gets its own copy of the Wine prefix, so runs may go in parallel
and no host key recorded by another run is seen. The passwords go from the
target's start output to the host's standard input and are never written to
a file.

Scenarios (SCENARIOS below): interface, collect-root, collect-user,
host-key-change, stop-flag, hung-client, host-killed, compress, and the real-time
variants hung-client-real-bound (500 s) and compress-real-time (300 s);
compress-read-only (an archive step on a read-only data folder, then new host
processes) and compress-high-byte-keys (system keys with bytes above 0x7F).
percent-quoting needs no target: it sends client arguments and shell words
through Wine's cmd.exe to a stand-in client that prints its argv.
collect-root and collect-user also run the native host with the native
library against the same target and compare the two data files
(compare_data_files.py) and the two logs.

Exit status: 0 when every check passed, 1 when one failed, 77 when this
machine cannot host a test target (1 instead when CI is set).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import compare_data_files  # noqa: E402

EXIT_SKIP = 77
SYSTEM_KEY = "S1"
UUID = "4711"
AGENT_VERSION = "1.0.0"
CUSTOMER_KEY = "C1"
HOST_KEY_CACHE = r"Software\SimonTatham\PuTTY\SshHostKeys"
# What the first cycle writes: the system metric elements.
EXPORTS = ["CreateLinuxAgentless", "DisposeLinuxAgentless", "LinuxAgentlessCollect", "LinuxAgentlessInitialization",
           "LinuxAgentlessSetParamIfChanged", "LinuxAgentlessSetStopFlag", "LinuxAgentlessTest"]
SYSTEM_METRIC_ELEMENTS = ["DAISINFO", "DAISMINFO", "DAISDINFO", "AISNETDIFF", "AISNUINFO", "AIP", "AIPINFO"]
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (?:\w+\(\))?(?:, [\w.]+)?(?:, \d+)?: .*")
DATA_FILE_NAME = re.compile(re.escape(SYSTEM_KEY) + r"_qv-statinfo-\d{4}(-\d\d){5}\.xml")
# Longer than any command of a cycle takes under Wine, far below 500 s.
HUNG_CLIENT_BOUND_MS = 60000
ARCHIVE_NAME = re.compile(re.escape(SYSTEM_KEY) + r"_kr-statinfo-\d{4}(-\d\d){5}-\d+\.tgz")


def xml_escaped(text, quotes=True):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return text.replace('"', "&quot;").replace("'", "&apos;") if quotes else text


def client_quoted(text):
    """The body of a double-quoted argument of the client's cmd.exe line."""
    out, backslashes = "", 0
    for c in text:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out += "\\" * (2 * backslashes) + '""'
        elif c == "%":
            out += "\\" * (2 * backslashes) + '"%"'
        else:
            out += "\\" * backslashes + c
        backslashes = 0
    return out + "\\" * (2 * backslashes)


def secret_forms(secret):
    """Every form in which the library may write a secret: raw, XML-escaped,
    quoted for the client's cmd.exe line, and as a word of the remote shell."""
    shell_word = "'" + secret.replace("'", "'\\''") + "'"
    forms = {secret, xml_escaped(secret), xml_escaped(secret, quotes=False), client_quoted(secret),
             shell_word, client_quoted(shell_word), xml_escaped(client_quoted(secret))}
    return sorted(forms)


def holds_secret(content, needle):
    """Whether content holds needle outside the process records of the test's
    own SSH client (cmd.exe, the client wrapper, plink): the watched machine is
    this one, whose process list shows the client's command line with the
    password; on a real deployment the client runs on the Windows host."""
    at = content.find(needle)
    while at != -1:
        start = content.rfind(b"\n", 0, at) + 1
        end = content.find(b"\n", at)
        line = content[start:end if end != -1 else len(content)]
        if not (b"<AIPINFO " in line and b"plink" in line.lower()):
            return True
        at = content.find(needle, at + 1)
    return False


def windows_path(path, trailing=False):
    """The path as the DLL sees it under Wine: Z:\\ is /."""
    text = "Z:" + os.path.abspath(path).replace("/", "\\")
    return text + "\\" if trailing else text


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("ok: " + what)
        else:
            self.failed += 1
            print("FAILED: " + what + (("\n    " + detail.replace("\n", "\n    ")) if detail else ""))
        sys.stdout.flush()
        return ok

    def equal(self, actual, expected, what):
        return self.check(actual == expected, what, "expected: %r\nactual:   %r" % (expected, actual))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    return read_bytes(path).decode("latin-1")


def files_in(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))


# ---------------------------------------------------------------- the target


class Target:
    def __init__(self, script):
        self.script = script
        self.values = {}

    def start(self):
        run = subprocess.run([self.script, "start", "--owner-pid", str(os.getpid())],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        if run.returncode == EXIT_SKIP:
            print(run.stderr.strip())
            # In CI a machine that cannot host the target fails the test:
            # CTest would count exit 77 as a pass without any coverage.
            if os.environ.get("CI"):
                print("CI is set and the test target cannot start: failing")
                sys.exit(1)
            print("skipped, CI is unset: the test target cannot start")
            sys.exit(EXIT_SKIP)
        if run.returncode != 0:
            raise RuntimeError("target.sh start failed: " + run.stderr.strip())
        for line in run.stdout.splitlines():
            key, _, value = line.partition("=")
            self.values[key] = value
        return self

    def __getitem__(self, key):
        return self.values[key]

    def rekey(self):
        subprocess.run([self.script, "rekey", self["TARGET_DIR"]], check=True, timeout=60)

    def stop(self, keep_in=None):
        """Stops the target; keeps a copy of sshd's log in the folder keep_in when given."""
        if "TARGET_DIR" not in self.values:
            return
        log = os.path.join(self["TARGET_DIR"], "sshd", "sshd.log")
        if keep_in is not None and os.path.exists(log):
            shutil.copy(log, os.path.join(keep_in, "sshd-%s.log" % self["PORT"]))
        subprocess.run([self.script, "stop", self["TARGET_DIR"]], timeout=120)


# ---------------------------------------------------------------- a Wine run


class Workplace:
    """Folders, the Wine prefix copy and the tool folders of one run."""

    def __init__(self, args, target):
        self.args = args
        self.target = target
        self.dir = tempfile.mkdtemp(prefix="la-wine-")
        self.prefix = os.path.join(self.dir, "wineprefix")
        started = time.time()
        subprocess.run(["cp", "-a", "--reflink=auto", os.path.join(args.wintools, "wineprefix"), self.prefix],
                       check=True)
        print("wine prefix copied in %.1f s" % (time.time() - started))
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")
        self.env.pop("WAYLAND_DISPLAY", None)
        if target is not None:
            self.env["TARVENHOLT_TEST_PORT"] = target["PORT"]
        # The client wrapper notes here every run that did not end with exit
        # code 0 (a process that did not start; plink's code, the remote
        # command's or plink's own failure), with the end of the command: the
        # library keeps no standard error of most commands.
        self.client_events = os.path.join(self.dir, "client-events.txt")
        self.env["TARVENHOLT_TEST_EVENTS"] = windows_path(self.client_events)
        self.client = self.tool_folder("client", {
            "plink.exe": os.path.join(args.wintools, "bin", "plink.exe"),
            "TarvenholtPlink.exe": os.path.join(args.wintools, "bin", "TarvenholtPlink.exe"),
            "get_oracle_info.sh": os.path.join(REPO, "tests", "e2e", "target", "get_oracle_info.sh"),
        })
        self.bsdtar = self.tool_folder("bsdtar", {"bsdtar.exe": os.path.join(args.wintools, "bin", "bsdtar.exe")})

    def tool_folder(self, name, files):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        for target_name, source in files.items():
            shutil.copy(source, os.path.join(folder, target_name))
        return folder

    def collector(self, name, login="root", client=None):
        return Collector(self, name, login, client or self.client)

    def host(self, collector, scenarios, hooks=False, timeout=480, read_only=None):
        """Runs the Windows host; returns its standard output lines (CR LF cut).

        With read_only (a folder), the host runs in a mount namespace of its
        own where that folder is a read-only bind mount of itself: the tests
        run as root, who ignores permission bits. Deletes in Wine end in the
        wineserver, so a new one is started inside that namespace and ended
        after the host."""
        exe = os.path.join(self.args.mingw_dir, "wine_host_hooks.exe" if hooks else "wine_host.exe")
        library = "-" if hooks else windows_path(os.path.join(self.args.mingw_dir, "linuxagentless.dll"))
        command = ["wine", exe, library, windows_path(collector.params_file)] + scenarios
        if read_only is None:
            return run_host(command, self.env, collector.password, timeout)
        self.end_wineserver()
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"', read_only] + command
        try:
            return run_host(command, self.env, collector.password, timeout)
        finally:
            self.end_wineserver()

    def end_wineserver(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def files_holding(self, secret):
        """Files of this run that hold the secret in any form the library writes
        (the registry of the prefix included)."""
        found = []
        needles = [form.encode("latin-1") for form in secret_forms(secret)]
        for root, dirs, names in os.walk(self.dir):
            if root == self.prefix:
                # Only the registry of the prefix is ours; drive_c is Wine's.
                names = [n for n in names if n.endswith(".reg")]
                dirs[:] = []
            for name in names:
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    content = read_bytes(path)
                    if any(holds_secret(content, needle) for needle in needles):
                        found.append(path)
        return found

    def close(self, keep):
        self.end_wineserver()
        shutil.rmtree(self.prefix, ignore_errors=True)
        if keep:
            if os.path.exists(self.client_events):
                print("client events of this run:\n  " + read_text(self.client_events).rstrip().replace("\n", "\n  "))
            print("the files of this run are kept in " + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def run_host(command, env, password, timeout, report=None):
    """Runs a host program; returns its standard output lines (CR LF cut).

    What it printed goes to report (a list) when given, else to stdout."""
    out = [] if report is None else report
    started = time.time()
    out.append("$ " + " ".join(command))
    run = subprocess.run(command, input=(password or "") + "\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, timeout=timeout, encoding="latin-1")
    lines = [line.rstrip("\r") for line in run.stdout.split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    out.append("  (exit %d after %.1f s)" % (run.returncode, time.time() - started))
    out.extend("  | " + line for line in lines)
    if run.stderr.strip():
        out.append("  stderr: " + run.stderr.strip().replace("\n", "\n  stderr: "))
    if report is None:
        print("\n".join(out))
        sys.stdout.flush()
    if run.returncode != 0:
        raise RuntimeError("the host program failed with exit code %d" % run.returncode)
    return lines


class Collector:
    """The folders and creation strings of one collector."""

    def __init__(self, place, name, login, client):
        self.place = place
        self.dir = os.path.join(place.dir, name)
        for folder in ("data", "tmp"):
            os.makedirs(os.path.join(self.dir, folder))
        # Without a target: creation strings for the runs that connect nowhere.
        target = place.target or {"ADDRESS": "127.0.0.1", "ROOT_USER": "root", "ROOT_PASSWORD": "unused"}
        self.login = login
        self.user = target["ROOT_USER"] if login == "root" else target["USER"]
        self.password = target["ROOT_PASSWORD"] if login == "root" else target["USER_PASSWORD"]
        self.client = client
        self.params = {
            "agentVersion": AGENT_VERSION,
            "customerKey": CUSTOMER_KEY,
            "systemKey": SYSTEM_KEY,
            "pathToLogs": windows_path(self.path("logs"), True),
            "pathToData": windows_path(self.path("data")),
            "pathToDnsData": windows_path(self.path("dns"), True),
            "pathToCompressedDataFiles": windows_path(self.path("archives"), True),
            "pathToCompressedLogFiles": windows_path(self.path("logarchives"), True),
            "pathToBsdtar": windows_path(place.bsdtar, True),
            "pathToTarvenholtPlink": windows_path(client, True),
            "pathToTemp": windows_path(self.path("tmp"), True),
            "ipAddress": target["ADDRESS"],
            "userName": self.user,
            "uuid": UUID,
        }
        self.write_params()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_params(self):
        self.params_file = self.path("params.txt")
        # Latin-1: a text holding bytes above 0x7F reaches the host byte for byte.
        with open(self.params_file, "w", encoding="latin-1") as f:
            for key, value in self.params.items():
                f.write("%s=%s\n" % (key, value))

    def log_text(self):
        path = self.path("logs", "log.txt")
        return read_text(path) if os.path.exists(path) else ""

    def log_messages(self):
        return [line[24:] for line in self.log_text().split("\r\n") if line]

    def data_files(self):
        return files_in(self.path("data"))


# ---------------------------------------------------------------- checks


def check_log(checks, collector, expected_in_order):
    text = collector.log_text()
    checks.check(text != "", "the log file %s was written" % collector.path("logs", "log.txt"))
    checks.check("\n" not in text.replace("\r\n", ""), "every log line ends with CR LF")
    lines = text.split("\r\n")
    checks.equal(lines[-1], "", "the log ends with a line end")
    bad = [line for line in lines[:-1] if not LOG_LINE.fullmatch(line)]
    checks.check(not bad, "every log line has the time stamp, function, file and line", "\n".join(bad[:5]))
    messages = [line[24:] for line in lines[:-1]]
    position = 0
    for expected in expected_in_order:
        found = next((i for i in range(position, len(messages)) if expected.search(messages[i])), None)
        if not checks.check(found is not None, "the log holds %r in its place" % expected.pattern,
                            "after line %d of:\n%s" % (position, "\n".join(messages))):
            break
        position = found + 1
    # Error 1359 (ERROR_INTERNAL_ERROR) is Wine's own process start failing
    # under load; the library logs it and goes on, as it must. Any other
    # failed start is a fault.
    troubles = [m for m in messages if "Exception =" in m or
                ("Failed to create a process" in m and "Error code = 1359." not in m)]
    checks.check(not troubles, "the log has no exception and no failed process start", "\n".join(troubles))
    return messages


def line_of(pattern):
    return re.compile(pattern)


def creation_lines():
    return [line_of(r"^CreateLinuxAgentless\(\), linuxagentlessinterface\.cpp, \d+: " + UUID +
                    r"\. New Linux agentless interface is created\.$"),
            line_of(r"^LinuxAgentlessInitialization\(\), linuxagentlessinterface\.cpp, \d+: " + UUID +
                    r"\. Initializing Linux agentless\.$"),
            line_of(r": " + UUID + r"\. == Initialization\.$")]


def init_done_lines():
    return [line_of(r": " + UUID + r"\. == Initialization is done\.$"),
            line_of(r"^LinuxAgentlessInitialization\(\), linuxagentlessinterface\.cpp, \d+: " + UUID +
                    r"\. Done with initializing Linux agentless\.$")]


def cycle_lines():
    return [line_of(r"Time to collect system metrics\.$"),
            line_of(r"Time to save system metrics\.$"),
            line_of(r"Creating new file " + DATA_FILE_NAME.pattern + r"\.$"),
            line_of(r"Time to collect process metrics\.$")]


DISPOSED = line_of(r"^DisposeLinuxAgentless\(\), linuxagentlessinterface\.cpp, \d+: " + UUID +
                   r"\. Linux agentless interface is disposed\.$")


def check_data_file(checks, path, elements=SYSTEM_METRIC_ELEMENTS):
    raw = read_bytes(path)
    text = raw.decode("latin-1")
    name = os.path.basename(path)
    checks.check(DATA_FILE_NAME.fullmatch(name) is not None, "the data file's name %s has the system key and "
                 "the time" % name)
    head = '<RAZuzid agentVersion="%s" osType="Linux" customerKey="%s" systemKey="%s">' % (
        AGENT_VERSION, CUSTOMER_KEY, SYSTEM_KEY)
    checks.check(text.startswith(head), "the data file starts with the root element", text[:200])
    checks.check(text.endswith("\r\n</RAZuzid>"), "the data file ends with \"</RAZuzid>\" on a line of its own",
                 repr(text[-80:]))
    checks.equal(text.count("</RAZuzid>"), 1, "the root element is closed once")
    checks.check("\n" not in text.replace("\r\n", ""), "every line of the data file ends with CR LF")
    present = set(re.findall(r"<([A-Z]+)[ >]", text))
    missing = [e for e in elements if e not in present]
    checks.check(not missing, "the data file holds the elements " + ", ".join(elements), "missing: %s" % missing)
    return text


def check_no_leftovers(checks, place, collector):
    checks.equal(files_in(collector.path("tmp")), [], "no temporary output file is left behind")
    holders = place.files_holding(collector.password)
    checks.equal(holders, [], "no file left behind holds the password")


def host_key_lines(lines, port):
    prefix = "hostkey "
    return [line for line in lines if line.startswith(prefix) and ("@%s:" % port) in line]


def expect_stdout(checks, lines, expected, what):
    """Each expected line (text or compiled pattern) in order, nothing else between them."""
    ok = len(lines) == len(expected) and all(
        (e.fullmatch(line) is not None) if hasattr(e, "fullmatch") else (line == e) for line, e in zip(lines, expected))
    checks.check(ok, what, "expected:\n  %s\nactual:\n  %s" % (
        "\n  ".join(getattr(e, "pattern", e) for e in expected), "\n  ".join(lines)))


def hostkey_line(port):
    return line_of(r"hostkey ssh-ed25519@%s:127\.0\.0\.1 = 0x[0-9a-f]+,0x[0-9a-f]+" % port)


CREATED = ["Making linuxAgentlessInterface for 127.0.0.1.", "New Linux agentless interface is created.",
           "CreateLinuxAgentless: handle"]


# ---------------------------------------------------------------- native run


def native_run(args, target, login, parent, report):
    """The same scenario natively: returns (stdout lines, data file path or None, log messages)."""
    folder = os.path.join(parent, "native-" + login)
    for sub in ("data", "tmp"):
        os.makedirs(os.path.join(folder, sub))
    params = {
        "agentVersion": AGENT_VERSION, "customerKey": CUSTOMER_KEY, "systemKey": SYSTEM_KEY,
        "pathToLogs": folder + "/logs/", "pathToData": folder + "/data", "pathToDnsData": folder + "/dns/",
        "pathToCompressedDataFiles": folder + "/archives/", "pathToCompressedLogFiles": folder + "/logarchives/",
        "pathToBsdtar": target["BSDTAR_DIR"], "pathToTarvenholtPlink": target["PLINK_DIR"] + "/",
        "pathToTemp": folder + "/tmp/", "ipAddress": target["ADDRESS"],
        "userName": target["ROOT_USER"] if login == "root" else target["USER"], "uuid": UUID,
    }
    params_file = os.path.join(folder, "params.txt")
    with open(params_file, "w") as f:
        for key, value in params.items():
            f.write("%s=%s\n" % (key, value))
    password = target["ROOT_PASSWORD"] if login == "root" else target["USER_PASSWORD"]
    lines = run_host([args.native_host, args.native_lib, params_file, "create", "init", "collect", "dispose"],
                     dict(os.environ), password, 600, report)
    data = files_in(os.path.join(folder, "data"))
    log = os.path.join(folder, "logs", "log.txt")
    messages = [line[24:] for line in read_text(log).split("\r\n") if line] if os.path.exists(log) else []
    return lines, (os.path.join(folder, "data", data[0]) if len(data) == 1 else None), messages


# The lines of the exports and of the cycle's frame: the same in every run of
# a scenario. What the collectors log depends on the moment (namespaces that
# come and go, processes, command times), so it is left out.
FRAME_FUNCTIONS = ("CreateLinuxAgentless()", "DisposeLinuxAgentless()", "LinuxAgentlessInitialization()",
                   "Initialization()", "CollectAndSaveData()", "StartNewDataFile()", "SaveSystemMetrics()")


def normalised(messages):
    # The numbers in these lines (the time in a file name) depend on the moment.
    return [re.sub(r"\d+", "#", m) for m in messages if m.startswith(FRAME_FUNCTIONS)]


# ---------------------------------------------------------------- scenarios


def scenario_interface(args, checks, work):
    place = Workplace(args, None)
    work.append(place)
    c = place.collector("c")
    made = ("logs", "dns", "archives")
    lines = place.host(c, ["exports", "null-handle", "test", "create-all-null"])
    expected = ["export %d %s: same function by name and by ordinal" % (i + 1, n) for i, n in enumerate(EXPORTS)]
    expected += ["export 8: none",
                 "LinuxAgentlessCollect(null): 10000",
                 "LinuxAgentlessInitialization(null): 0",
                 "DisposeLinuxAgentless(null): returned",
                 "LinuxAgentlessSetStopFlag(null, 1): returned",
                 "LinuxAgentlessSetParamIfChanged(null, ...): returned",
                 "LinuxAgentlessTest(): returned",
                 "Making linuxAgentlessInterface for .",
                 "Parameter pathToLogs is empty. Host = ",
                 "CreateLinuxAgentless(all null): null"]
    expect_stdout(checks, lines, expected, "exports by name and ordinal, null handles and the all-null creation")

    lines = place.host(c, ["create-no-uuid"])
    expect_stdout(checks, lines, ["Making linuxAgentlessInterface for 127.0.0.1.", "CreateLinuxAgentless(no uuid): null"],
                  "a creation without uuid prints the first line only and gives null")
    checks.check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} SetParameters\(\), datacollector\.cpp, \d+: "
                              r"Parameter uuid is empty\.\r\n", c.log_text()) is not None,
                 "the log holds exactly \"Parameter uuid is empty.\" with CR LF", repr(c.log_text()))
    checks.equal([f for f in made if os.path.exists(c.path(f))], ["logs"],
                 "the failed creation made the logs folder but no DNS-data or archive folder")


def collect_run(args, checks, work, login):
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    c = place.collector("wine-" + login, login)
    port = target["PORT"]

    # The native run goes at the same time, against the same target.
    native, report = {}, []

    def run_native():
        try:
            native.update(zip(("lines", "data", "log"), native_run(args, target, login, place.dir, report)))
        except Exception as e:  # reported below as a failed check
            report.append("the native run failed: %s" % e)

    thread = threading.Thread(target=run_native)
    thread.start()
    try:
        lines = place.host(c, ["forget-hostkeys", "hostkeys", "create", "init", "hostkeys", "collect", "dispose"])
    finally:
        thread.join()
        print("\n".join(report))

    expect_stdout(checks, lines, ["hostkeys: forgotten", "hostkeys: none"] + CREATED +
                  ["LinuxAgentlessInitialization: 1", hostkey_line(port), "LinuxAgentlessCollect: 60",
                   "DisposeLinuxAgentless: returned"],
                  "as %s: Initialization returns 1, the host key is recorded, the first cycle returns 60" % login)
    messages = check_log(checks, c, creation_lines() + init_done_lines() + cycle_lines())
    checks.check(messages and DISPOSED.search(messages[-1]) is not None,
                 "the last log line is \"Linux agentless interface is disposed.\"", messages[-1] if messages else "")
    data = c.data_files()
    if checks.equal(len(data), 1, "the cycle left one data file"):
        wine_text = check_data_file(checks, c.path("data", data[0]))
    check_no_leftovers(checks, place, c)

    # The same scenario natively, against the same target.
    checks.equal(native.get("lines"), CREATED + ["LinuxAgentlessInitialization: 1", "LinuxAgentlessCollect: 60",
                                                 "DisposeLinuxAgentless: returned"],
                 "the native run of the same scenario gives the same results")
    if checks.check(native.get("data") is not None, "the native run left one data file") and len(data) == 1:
        differences = compare_data_files.compare(wine_text, read_text(native["data"]), "wine", "native")
        checks.check(not differences, "the Wine data file matches the native one in structure",
                     "\n".join(differences))
    wine_log, native_log = normalised(messages), normalised(native.get("log", []))
    checks.check(wine_log and wine_log == native_log,
                 "the Wine log has the native log's lines of the exports and the cycle (numbers aside)",
                 "\n".join(first_difference(wine_log, native_log)))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return ["line %d:" % (i + 1), "  wine:   " + x, "  native: " + y]
    return ["the logs have %d and %d lines" % (len(a), len(b))]


def scenario_collect_root(args, checks, work):
    collect_run(args, checks, work, "root")


def scenario_collect_user(args, checks, work):
    collect_run(args, checks, work, "user")


def scenario_host_key_change(args, checks, work):
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    port = target["PORT"]
    first = place.collector("before")
    lines = place.host(first, ["forget-hostkeys", "create", "init", "collect", "hostkeys", "dispose"])
    expect_stdout(checks, lines, ["hostkeys: forgotten"] + CREATED +
                  ["LinuxAgentlessInitialization: 1", "LinuxAgentlessCollect: 60", hostkey_line(port),
                   "DisposeLinuxAgentless: returned"], "before the change: the key is recorded, the cycle works")
    recorded = host_key_lines(lines, port)

    target.rekey()
    second = place.collector("after")
    lines = place.host(second, ["create", "init", "collect", "hostkeys", "dispose"])
    # The first refused command ends the initialisation's commands; the next
    # call takes the missing sample first, none comes back, and an empty
    # sample stops the cycle.
    expect_stdout(checks, lines, CREATED + ["LinuxAgentlessInitialization: 1", "LinuxAgentlessCollect: 300"] +
                  recorded + ["DisposeLinuxAgentless: returned"],
                  "after the change: the recorded key stays as it was and the cycle stops")
    messages = check_log(checks, second, creation_lines() + init_done_lines() + [
        line_of(r"Getting CPU metrics failed\.$"),
        line_of(r"Error message = FATAL ERROR: Cannot confirm a host key in batch mode$"),
        line_of(r"The function is stopped\.$"), DISPOSED])
    # A tool lookup that was never made is not reported as failed.
    failed_after = [m for m in messages if "Failed to find an executable full path" in m]
    checks.equal(failed_after, [], "no tool lookup is reported as failed: none was made after the refusal")
    checks.check(not any("Oracle - Found" in m for m in messages), "no oratab line came back after the change")
    checks.equal(second.data_files(), [], "no data file was written after the change")
    check_no_leftovers(checks, place, second)


def scenario_stop_flag(args, checks, work):
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    c = place.collector("stop")
    lines = place.host(c, ["forget-hostkeys", "create", "init", "collect-stop", "dispose"])
    expect_stdout(checks, lines, ["hostkeys: forgotten"] + CREATED + [
        "LinuxAgentlessInitialization: 1",
        "LinuxAgentlessSetStopFlag(handle, 1): from a second thread, while LinuxAgentlessCollect ran, "
        "after the data file appeared",
        "LinuxAgentlessCollect: 300",
        "DisposeLinuxAgentless: returned"], "the stop flag set from a second thread stops the cycle: 300")
    check_log(checks, c, creation_lines() + init_done_lines() + [
        line_of(r"Creating new file "),
        line_of(r"^SetStopFlag\(\), [\w.]+, \d+: " + UUID + r"\. Changing stopFlag from 0 to 1\.$"),
        line_of(r"^CollectAndSaveData\(\), [\w.]+, \d+: " + UUID + r"\. The function is stopped\.$"),
        DISPOSED])
    data = c.data_files()
    if checks.equal(len(data), 1, "the stopped cycle left one data file"):
        check_data_file(checks, c.path("data", data[0]), ["DAISINFO"])


def hung_client_run(args, checks, work, hooks):
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    hung = place.tool_folder("hung-client", {
        "TarvenholtPlink.exe": os.path.join(args.mingw_dir, "wine_hang_client.exe"),
        "TarvenholtPlinkReal.exe": os.path.join(args.wintools, "bin", "TarvenholtPlink.exe"),
        "plink.exe": os.path.join(args.wintools, "bin", "plink.exe"),
        "get_oracle_info.sh": os.path.join(REPO, "tests", "e2e", "target", "get_oracle_info.sh"),
    })
    # Initialization's first AcceptHostKey hangs: once it is killed at the
    # bound, the rest of Initialization starts no remote command. A read that
    # was never made stops nothing: the next call records the host key and
    # looks again for what the initialisation missed, and collects through
    # the real client.
    open(os.path.join(hung, "hang-once"), "w").close()
    c = place.collector("hung", client=hung)
    bound = ["child-wait-ms:%d" % HUNG_CLIENT_BOUND_MS] if hooks else []
    started = time.time()
    lines = place.host(c, bound + ["forget-hostkeys", "create", "init", "collect", "dispose"], hooks=hooks,
                       timeout=1200)
    elapsed = time.time() - started
    expect_stdout(checks, lines, ["child wait bound: %d ms" % HUNG_CLIENT_BOUND_MS] * len(bound) + ["hostkeys: forgotten"] + CREATED +
                  ["LinuxAgentlessInitialization: 1", "LinuxAgentlessCollect: 60",
                   "DisposeLinuxAgentless: returned"],
                  "after the hung client was killed, the call starts nothing more and the next one finds what "
                  "it missed and collects")
    checks.check(not os.path.exists(os.path.join(hung, "hang-once")), "the hung client ran")
    pid_file = os.path.join(hung, "hung.pid")
    hung_pid = read_text(pid_file).strip() if os.path.exists(pid_file) else "?"
    check_log(checks, c, creation_lines()[:2] + [
        line_of(r"^RunProcess\(\), dataretrieval\.cpp, \d+: " + UUID +
                r"\. Process is running for more than 500 sec\. Cmd = exit\.$"),
        line_of(r"^KillChildProcess\(\), dataretrieval\.cpp, \d+: " + UUID + r"\. Process is killed\. PID = " +
                re.escape(hung_pid) + r"\.$"),
        line_of(r"^AbortCall\(\), dataretrieval\.cpp, \d+: " + UUID + r"\. The remaining remote commands of this "
                r"call are not started: the client was ended at the local bound\. Cmd = exit\.$"),
    ] + init_done_lines() + [
        line_of(r"^FindMissingInitialFacts\(\), datacollector\.cpp, \d+: " + UUID + r"\. Looking again for what the "
                r"initialization could not find: the host key, the first system sample, the OS, the tool paths, the CPU "
                r"description, the first process table\.$"),
    ] + cycle_lines() + [DISPOSED])
    if hooks:
        checks.check(elapsed < 300, "the run ended well before the real bound of 500 s (%.0f s)" % elapsed)
    else:
        checks.check(elapsed >= 500, "the client was killed only after the 500 s bound (%.0f s)" % elapsed)
    data = c.data_files()
    if checks.equal(len(data), 1, "the cycle after the kill left one data file"):
        check_data_file(checks, c.path("data", data[0]), ["AISCPUINFO", "AISOSVERSION"])


def wine_processes(prefix, name):
    """Linux ids of the processes of this Wine prefix whose command line names
    the program name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            environ = read_bytes("/proc/%s/environ" % entry)
            cmdline = read_bytes("/proc/%s/cmdline" % entry)
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() + b"\0" in environ + b"\0" and name.encode() in cmdline.lower():
            found.append(int(entry))
    return found


def scenario_host_killed(args, checks, work):
    """The host killed outright while its client hangs: the job object of the
    library's children ends cmd.exe and the client with it."""
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    hung = place.tool_folder("hung-client", {
        "TarvenholtPlink.exe": os.path.join(args.mingw_dir, "wine_hang_client.exe"),
        "TarvenholtPlinkReal.exe": os.path.join(args.wintools, "bin", "TarvenholtPlink.exe"),
        "plink.exe": os.path.join(args.wintools, "bin", "plink.exe"),
        "get_oracle_info.sh": os.path.join(REPO, "tests", "e2e", "target", "get_oracle_info.sh"),
    })
    open(os.path.join(hung, "hang-once"), "w").close()
    c = place.collector("killed", client=hung)
    exe = os.path.join(args.mingw_dir, "wine_host.exe")
    command = ["wine", exe, windows_path(os.path.join(args.mingw_dir, "linuxagentless.dll")),
               windows_path(c.params_file), "forget-hostkeys", "create", "init", "dispose"]
    host = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=place.env)
    host.stdin.write(((c.password or "") + "\n").encode("latin-1"))
    host.stdin.close()
    pid_file = os.path.join(hung, "hung.pid")
    deadline = time.time() + 120
    while not os.path.exists(pid_file) and time.time() < deadline and host.poll() is None:
        time.sleep(0.2)
    if not checks.check(os.path.exists(pid_file), "the client hangs in the host-key step"):
        host.kill()
        host.wait()
        return
    time.sleep(1)
    children = sorted(set(wine_processes(place.prefix, "tarvenholtplink.exe") + wine_processes(place.prefix, "cmd.exe")))
    hosts = wine_processes(place.prefix, "wine_host.exe")
    checks.check(len(children) >= 2 and hosts, "cmd.exe and the client run beside the host",
                 "children %s, host %s" % (children, hosts))
    for pid in hosts:
        os.kill(pid, signal.SIGKILL)
    host.wait(timeout=60)
    deadline = time.time() + 20
    left = children
    while left and time.time() < deadline:
        time.sleep(0.2)
        left = [pid for pid in children if os.path.exists("/proc/%d" % pid) and
                not read_text("/proc/%d/stat" % pid).rsplit(")", 1)[-1].startswith(" Z")]
    checks.check(not left, "no child of the killed host is left", "still running: %s" % left)


def scenario_hung_client(args, checks, work):
    hung_client_run(args, checks, work, hooks=True)


def scenario_hung_client_real_bound(args, checks, work):
    hung_client_run(args, checks, work, hooks=False)


def compress_run(args, checks, work, hooks):
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    c = place.collector("compress")
    # compress_files is due 300 s after Initialization.
    wait = ["clock-offset:301"] if hooks else ["sleep:300"]
    lines = place.host(c, ["forget-hostkeys", "create", "init", "collect", "list-data"] + wait +
                       ["collect", "list-data", "dispose"], hooks=hooks, timeout=1200)
    first_files = {}
    index = lines.index("LinuxAgentlessCollect: 60") if "LinuxAgentlessCollect: 60" in lines else -1
    second = [i for i, line in enumerate(lines) if line.startswith("LinuxAgentlessCollect: ")]
    for line in lines[index + 1:second[1] if len(second) > 1 else len(lines)]:
        if line.startswith("data file "):
            name, size = line[len("data file "):].rsplit(" ", 1)
            first_files[name] = int(size)
    checks.check(len(second) == 2 and lines[second[0]] == "LinuxAgentlessCollect: 60",
                 "two cycles ran, the first returning 60", "\n".join(lines))
    checks.equal(len(first_files), 1, "the first cycle left one data file")
    check_log(checks, c, creation_lines() + init_done_lines() + cycle_lines() + [
        line_of(r"Time to compress data files\.$"),
        line_of(r"^CompressDataFiles\(\), [\w.]+, \d+: " + UUID + r"\. Data is successfully compressed\. File = " +
                ARCHIVE_NAME.pattern + r"\.$"),
        DISPOSED])
    archives = files_in(c.path("archives"))
    if not checks.check(len(archives) == 1 and ARCHIVE_NAME.fullmatch(archives[0]) is not None,
                        "one archive named <systemKey>_kr-statinfo-<time>-<microseconds>.tgz", repr(archives)):
        return
    with tarfile.open(c.path("archives", archives[0]), "r:gz") as archive:
        members = archive.getmembers()
        entries = {m.name: m.size for m in members}
        contents = {m.name: archive.extractfile(m).read() for m in members if m.isfile()}
    checks.equal(entries, first_files, "the archive holds the first cycle's data file under its bare name")
    for name, content in contents.items():
        checks.check(content.startswith(b"<RAZuzid ") and content.endswith(b"\r\n</RAZuzid>"),
                     "the archived %s is the whole data file" % name)
    remaining = c.data_files()
    checks.check(not (set(remaining) & set(first_files)), "the archived data file was deleted",
                 "still there: %s" % remaining)


def scenario_compress(args, checks, work):
    compress_run(args, checks, work, hooks=True)


def scenario_compress_real_time(args, checks, work):
    compress_run(args, checks, work, hooks=False)


def data_file_bytes(collector):
    """The whole data files of the data folder (not those still being written), name to bytes."""
    return {n: read_bytes(collector.path("data", n)) for n in collector.data_files() if n.endswith(".xml")}


def archived_files(collector):
    """Every member of every archive of the collector: name to [(archive, bytes)].

    Member names are read as Latin-1, one character per byte as stored."""
    found = {}
    for name in files_in(collector.path("archives")):
        if not name.endswith(".tgz"):
            continue
        with tarfile.open(collector.path("archives", name), "r:gz", encoding="latin-1") as archive:
            for member in archive.getmembers():
                content = archive.extractfile(member).read() if member.isfile() else None
                found.setdefault(member.name, []).append((name, content))
    return found


def archive_member_name(name):
    """The member name bsdtar stores for a data file, from its name on the Linux side.

    Wine keeps the Windows name (the host's bytes in code page 1252) as UTF-8
    on the Linux side, where Python reads it as text; bsdtar stores the bytes
    the library passed, which archived_files reads as Latin-1."""
    return name.encode("cp1252").decode("latin-1")


def check_once_each(checks, collector, written, name_in_archive=lambda name: name, not_deleted=()):
    """Every data file written (name to bytes) is in exactly one archive with
    its bytes, or, not archived, still in the data folder whole; none in two
    places. The files in not_deleted are archived and still in the data
    folder, whole, since their delete failed."""
    archived = archived_files(collector)
    left = data_file_bytes(collector)
    for name, content in sorted(written.items()):
        places = archived.get(name_in_archive(name), [])
        if name in not_deleted:
            checks.check(left.get(name) == content, "the archived data file %r whose delete failed stays whole" % name)
        elif name in left:
            checks.check(not places and left[name] == content, "the data file %r waits whole in the data folder, "
                         "in no archive" % name, "archives: %s" % [a for a, _ in places])
            continue
        checks.check(len(places) == 1, "the data file %r is in exactly one archive" % name,
                     "archives: %s" % [a for a, _ in places])
        checks.check(all(data == content for _, data in places), "the archived %r has the bytes written (%d)" % (
            name, len(content)), "archived sizes: %s" % [len(d or b"") for _, d in places])
    unknown = sorted(set(archived) - {name_in_archive(n) for n in written})
    checks.equal(unknown, [], "the archives hold no other member")
    return archived


def scenario_compress_read_only(args, checks, work):
    """An archive step on a read-only data folder, then a new host process on
    the folder writable again: the failed delete is logged as one, and the
    file it kept is deleted, not packed into a second archive."""
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    c = place.collector("read-only")
    written = {}
    place.host(c, ["forget-hostkeys", "create", "init", "collect", "dispose"], hooks=True)
    first = data_file_bytes(c)
    checks.equal(len(first), 1, "the first host process left one data file")
    written.update(first)
    # compress_files is due 300 s after Initialization.
    lines = place.host(c, ["create", "init", "clock-offset:301", "collect", "list-data", "dispose"], hooks=True,
                       read_only=c.path("data"))
    checks.check("LinuxAgentlessInitialization: 1" in lines, "the host on the read-only folder initialised")
    kept = data_file_bytes(c)
    checks.equal(kept, first, "the read-only folder keeps the first data file, byte for byte")
    messages = c.log_messages()
    failed = [m for m in messages if "cannot be deleted" in m]
    for name in first:
        checks.check(any(re.search(r"\. Data is successfully compressed\. File = ", m) for m in messages),
                     "the archive step on the read-only folder made an archive")
        checks.check(any(("The archived data file %s cannot be deleted: the delete reported success but the file "
                          "is still there." % name) in m for m in messages),
                     "the failed delete of %s is logged as a failure" % name, "\n".join(messages[-30:]))
        checks.check(not any(("The archived data file %s is deleted." % name) in m for m in messages),
                     "the file that stayed is not logged as deleted")
    print("failed-delete lines:\n  " + "\n  ".join(failed))
    archives_after_ro = files_in(c.path("archives"))
    checks.equal(len(archives_after_ro), 1, "the read-only step made one archive")
    check_once_each(checks, c, written, not_deleted=first)

    # Writable again, a new host process: one cycle, then in a third
    # process an archive step, so that every file written is seen whole here.
    place.host(c, ["create", "init", "collect", "dispose"], hooks=True)
    written.update({n: b for n, b in data_file_bytes(c).items() if n not in written})
    checks.equal(len(written), 2, "the second writable process added one data file")
    place.host(c, ["create", "init", "clock-offset:301", "collect", "dispose"], hooks=True)
    for name in first:
        checks.check(name not in c.data_files(), "a new host process deleted %s once the folder allowed it" % name)
        checks.check(any(re.search(re.escape(name) + r" (is in the archive \S+ already: it is deleted, not packed "
                                   r"again|is deleted)\.$", m) for m in c.log_messages()),
                     "the new host process logs the delete of %s" % name)
    written.update({n: b for n, b in data_file_bytes(c).items() if n not in written})
    checks.check(len(files_in(c.path("archives"))) == 2, "the writable step made a second archive",
                 repr(files_in(c.path("archives"))))
    check_once_each(checks, c, written)
    check_log(checks, c, creation_lines() + init_done_lines() + cycle_lines() + [DISPOSED])


# System keys with bytes above 0x7F, as a host passes them: a char* of raw
# bytes (Latin-1 here, one character per byte).
HIGH_BYTE_KEYS = [("latin-1", "Serveur-\xe9"), ("eight-ff", "\xff" * 8)]


def scenario_compress_high_byte_keys(args, checks, work):
    """A cycle and an archive step through the real bsdtar for each system key
    with bytes above 0x7F: the data file is in its archive, byte for byte,
    and leaves the data folder only once archived."""
    target = Target(args.target_script).start()
    work.append(target)
    place = Workplace(args, target)
    work.append(place)
    for label, key in HIGH_BYTE_KEYS:
        c = place.collector("key-" + label)
        c.params["systemKey"] = key
        c.write_params()
        lines = place.host(c, ["forget-hostkeys", "create", "init", "collect", "list-data", "dispose"], hooks=True)
        listed = [line for line in lines if line.startswith("data file ")]
        written = data_file_bytes(c)
        print("%s: the host lists %r; the data folder holds %r" % (label, listed, sorted(written)))
        checks.check(len(written) == 1 and len(listed) == 1, "key %s: the cycle left one data file, listed by the "
                     "host under the key's pattern" % label, "%r %r" % (listed, sorted(written)))
        place.host(c, ["create", "init", "clock-offset:301", "collect", "dispose"], hooks=True)
        messages = c.log_messages()
        checks.check(any(re.search(r"\. Data is successfully compressed\. File = .*_kr-statinfo-", m)
                         for m in messages), "key %s: the archive step made an archive" % label)
        problems = [m for m in messages if "cannot be deleted" in m or "is not whole in the archive" in m or
                    "compression failed" in m]
        checks.equal(problems, [], "key %s: no failed or partial archive step is logged" % label)
        archived = archived_files(c)
        print("%s: archives %r hold %r" % (label, files_in(c.path("archives")), sorted(archived)))
        for name in written:
            checks.check(name not in c.data_files(), "key %s: the archived data file left the data folder" % label)
        check_once_each(checks, c, written, archive_member_name)


def scenario_percent_quoting(args, checks, work):
    """Client arguments and remote shell words through Wine's cmd.exe to a
    stand-in client that prints its argv: every text, percent signs that
    name defined variables included, must arrive unchanged."""
    place = Workplace(args, None)
    work.append(place)
    folder = place.tool_folder("quoting", {
        "wine_percent_quoting.exe": os.path.join(args.mingw_dir, "wine_percent_quoting.exe"),
        "wine_argv_client.exe": os.path.join(args.mingw_dir, "wine_argv_client.exe"),
    })
    run = subprocess.run(["wine", os.path.join(folder, "wine_percent_quoting.exe")], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=place.env, timeout=600, encoding="latin-1")
    lines = [line.rstrip("\r") for line in run.stdout.split("\n") if line.strip()]
    results = [line for line in lines if line.startswith(("ok: ", "FAILED: "))]
    for i, line in enumerate(lines):
        if line.startswith("ok: "):
            checks.check(True, "arrives unchanged through cmd.exe: " + line[4:])
        elif line.startswith("FAILED: "):
            detail = "\n".join(l for l in lines[i + 1:i + 4] if l.startswith("    "))
            checks.check(False, "arrives unchanged through cmd.exe: " + line[8:], detail)
    checks.check(run.returncode == 0 and len(results) >= 12, "the quoting program ran every text",
                 "exit %d, %d results\n%s" % (run.returncode, len(results), run.stderr[-2000:]))


SCENARIOS = {
    "interface": scenario_interface,
    "percent-quoting": scenario_percent_quoting,
    "collect-root": scenario_collect_root,
    "collect-user": scenario_collect_user,
    "host-key-change": scenario_host_key_change,
    "stop-flag": scenario_stop_flag,
    "hung-client": scenario_hung_client,
    "host-killed": scenario_host_killed,
    "compress": scenario_compress,
    "compress-read-only": scenario_compress_read_only,
    "compress-high-byte-keys": scenario_compress_high_byte_keys,
    "hung-client-real-bound": scenario_hung_client_real_bound,
    "compress-real-time": scenario_compress_real_time,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--mingw-dir", required=True, help="the MinGW build folder (DLL and host programs)")
    parser.add_argument("--wintools", required=True, help="the Windows tools folder of build-windows-tools.sh")
    parser.add_argument("--native-host", help="the host program of the native build")
    parser.add_argument("--native-lib", help="the native library")
    parser.add_argument("--target-script", default=os.path.join(REPO, "tests", "e2e", "target", "target.sh"))
    args = parser.parse_args()

    needed = [os.path.join(args.mingw_dir, n) for n in
              ("linuxagentless.dll", "wine_host.exe", "wine_host_hooks.exe", "wine_hang_client.exe",
               "wine_percent_quoting.exe", "wine_argv_client.exe")]
    needed += [os.path.join(args.wintools, "bin", n) for n in ("plink.exe", "TarvenholtPlink.exe", "bsdtar.exe")]
    needed.append(os.path.join(args.wintools, "wineprefix", "system.reg"))
    if args.scenario.startswith("collect-"):
        needed += [args.native_host or "--native-host", args.native_lib or "--native-lib"]
    missing = [p for p in needed if not os.path.exists(p)]
    if missing or shutil.which("wine") is None:
        print("missing: %s%s\nrun scripts/build-windows-tools.sh and scripts/build.sh first"
              % (", ".join(missing), "" if shutil.which("wine") else " wine"))
        return 1

    checks = run_with_retry(args)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 and checks.passed > 0 else 1


def run_with_retry(args):
    """Wine's own process start fails now and then under load (error 1359,
    see check_log). A run that failed where the library logged such a
    failure runs once more, from a fresh workplace; any other failure, or a
    second one, stands. Returns the checks of the last run."""
    for attempt in (1, 2):
        checks, wine_failed_start = run_scenario(args)
        if checks.failed == 0 or not wine_failed_start or attempt == 2:
            return checks
        print("the library logged Wine's own failed process start (error 1359): the scenario runs once more")


def run_scenario(args):
    """Runs the scenario once; returns its checks and whether a collector log
    of the run holds Wine's own failed process start."""
    checks = Checks()
    work = []
    wine_failed_start = False
    try:
        SCENARIOS[args.scenario](args, checks, work)
    except Exception as e:  # a failed step is a failed test, with its reason
        checks.check(False, "the scenario ran to its end", "%s: %s" % (type(e).__name__, e))
    finally:
        keep = checks.failed > 0 or os.environ.get("LA_WINE_KEEP") == "1"
        places = [item.dir for item in work if isinstance(item, Workplace)]
        for place in places:
            for root, _, names in os.walk(place):
                if "log.txt" in names and b"Error code = 1359." in read_bytes(os.path.join(root, "log.txt")):
                    wine_failed_start = True
        keep_in = places[0] if keep and places else None
        for item in reversed(work):
            try:
                item.close(keep) if isinstance(item, Workplace) else item.stop(keep_in)
            except Exception as e:
                print("cleanup: %s" % e)
    return checks, wine_failed_start

if __name__ == "__main__":
    sys.exit(main())
