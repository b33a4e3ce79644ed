// The process sampling script. For every entry of /proc that names a process
// it prints the sections the parser reads ("NEW PID:", then the STARTING
// markers). It comes in two forms that print the same bytes, and one remote
// command holds both: a short check first runs, in the shell that would run
// the fast form (under "sudo -n" without root, so that no password prompt
// can hang), and decides.
//  - The fast form (bash 4.3 or later, GNU find, head -c and tr; as root or
//    where sudo may run bash) starts no program per process: bash's own read
//    and mapfile read the files, and one find (with tr) lists every exe and
//    ns/net link at the start. A listed program path is used only while it
//    still names the process's program file; otherwise, and for a process
//    that find did not see, the process gets its own readlink. Without root
//    the whole form runs in one root shell under sudo (five sudo runs per
//    process made a sample 4 times slower than as root), with its own
//    watchdog inside, since the user's watchdog cannot signal it.
//  - The per-process form (any shell and tools, sudo for cat and readlink
//    only) is the first form of the script: a cat, readlink, tr, grep or cut
//    for every section of every process.
// In both, every text a process controls (its name in the stat line, its
// command line, its program's path, a cgroup name) is printed on one line,
// CR and LF turned into blanks, so that no text can end a section or start
// a "NEW PID:" block. The fast form reads at most what a record keeps of a
// command line (1023 bytes, and the 3 more that a character cut there may
// need), so that no process costs more than another whatever its command
// line; the per-process form prints it whole.
#include <string>

#include "collectors/process_metrics.h"
#include "dataretrieval.h"
#include "sudo_words.h"

namespace {

// Plain bash text; the quotes are doubled for the client's command line at
// the end. LC_ALL=C: bash then handles every text as bytes.
const char kHead[] =
    "LC_ALL=C;declare -A L;M=;((BASH_VERSINFO[0]*100+BASH_VERSINFO[1]>=404))&&M=1;"
    // Link targets of every process as "path target" lines.
    "x=$(find /proc/[0-9]*/exe ";
const char kNamespaceLinks[] = "/proc/[0-9]*/ns/net ";
const char kLinks[] =
    "-maxdepth 0 -printf '%p %l\\0' 2>/dev/null|tr '\\0\\n\\r' '\\n  ');"
    "set -f;IFS=$'\\n';A=($x);unset IFS;set +f;"
    "for r in \"${A[@]}\";do L[${r%% *}]=${r#* };done;"
    // A listed program path holds while it names the same file as the
    // process's exe link (seen from this machine's root or from the
    // process's own), and a listed empty one while the link still leads
    // nowhere (a kernel thread); a link that find did not see, or that no
    // longer holds (an exec, a reused pid), gets its own readlink, trailing
    // line ends kept.
    "k(){ v=${L[$1]-};if [[ -v L[$1] ]]&&{ [[ $2 ]]||[[ $v&&($1 -ef $v||$1 -ef $d/root$v) ]]||[[ ! $v&&! -e $1 ]];}"
    ";then :;else v=$(readlink $1;printf x);v=${v%x};v=${v%$'\\n'};fi;"
    "v=${v//[$'\\r\\n']/ };[[ $v ]]&&printf '%s\\n' \"$v\";printf '\\n\\n';};"
    "g(){ local d=/proc/$1 s= a= e= f= l v C n=16;"
    "printf 'NEW PID:  %s\\nSTARTING STAT:\\n' $1;"
    // The stat line keeps its own line end.
    "IFS= read -r -d '' -n 4096 s <$d/stat;[[ $s == *$'\\n' ]]&&e=$'\\n';s=${s%$'\\n'};"
    "printf '%s%s\\n\\nSTARTING CMDLINE:\\n' \"${s//[$'\\r\\n']/ }\" \"$e\";"
    // The first 1026 bytes of the command line (the 1023 a record keeps and
    // the rest of a character the cut may split), NUL bytes as blanks (the
    // last argument may lack its NUL): one read per argument for the first
    // 16 arguments; for a line of many short arguments, then, the first
    // 1027 arguments in one mapfile (bash 4.4), and head and tr where that
    // does not tell (an older bash, a short line whose last NUL may lack).
    "s=;while ((${#s}<1026))&&IFS= read -r -d '' -n $((1026-${#s})) a;do s+=\"$a \";a=;((--n))||break;done <$d/cmdline;"
    "if ((!n&&${#s}<1026));then s=;if ((M));then mapfile -d '' -n 1027 -t C <$d/cmdline;IFS=' ';s=\"${C[*]} \";unset "
    "IFS;fi;"
    "if ((${#s}>1026));then s=${s:0:1026};else s=;head -c 1026 $d/cmdline|tr '\\0\\r\\n' '   ';fi;"
    "else s+=$a;s=${s:0:1026};fi;"
    "printf '%s\\n\\nSTARTING IO:\\n' \"${s//[$'\\r\\n']/ }\";"
    "s=;IFS= read -r -d '' -n 4096 s <$d/io;printf '%s\\n\\nSTARTING EXENAME:\\n' \"$s\";"
    "k $d/exe;";
const char kNamespace[] =
    "printf 'STARTING NSNAME:\\n';k $d/ns/net 1;printf 'STARTING CGROUP:\\n';"
    // The first line holding "docker", its third colon-separated field
    // (the whole line when it has no colon), as cut -d : -f 3 prints it.
    "mapfile -t -n 64 C <$d/cgroup;for l in \"${C[@]}\";do if [[ $l == *docker* ]];then "
    "if [[ $l != *:* ]];then f=$l;else f=${l#*:};if [[ $f == *:* ]];then f=${f#*:};f=${f%%:*};else f=;fi;fi;"
    "printf '%s\\n' \"${f//[$'\\r\\n']/ }\";break;fi;done;printf '\\n\\n';";
// /proc/* expands in textual order; every non-digit is removed from each
// entry, so entries without digits give an empty argument and print nothing.
const char kTail[] = "};for f in /proc/*;do P=${f//[^0-9]/};[[ $P ]]&&g $P;done";

// What the fast form needs, tested by the shell that would run it: bash 4.3
// (associative arrays, -v on their elements, mapfile), find with -printf,
// head -c and a tr that maps NUL bytes.
const char kFastFormCheck[] =
    "((BASH_VERSINFO[0]*100+BASH_VERSINFO[1]>=403))&&[ \"$(find / -maxdepth 0 -printf %p 2>/dev/null)\" = / ]&&"
    "[ \"$(printf 'a\\0b'|head -c 2 2>/dev/null|tr '\\0' c 2>/dev/null)\" = ac ]";

// The per-process form, quotes already doubled. Lines of a stat file or of
// readlink's output are joined with blanks (the last line end kept) by sed.
const char kStoredStart[] =
    "PROC_PID_DIR_PATH=/proc/*; get_pid_metrics() { if [ \"\"$1\"\" != \"\"\"\" ]; then echo \"\"NEW PID: \"\" $1; "
    "echo \"\"STARTING STAT:\"\"; ";
const char kStoredJoin[] = " | tr '\\r' ' ' | sed -e :a -e '$!N' -e 's/\\n/ /' -e ta; echo; echo; ";
const char kStoredNamespace[] = "echo \"\"STARTING NSNAME:\"\"; ";
const char kStoredCgroup[] =
    "readlink /proc/$1/ns/net; echo; echo; echo \"\"STARTING CGROUP:\"\"; "
    "cat /proc/$1/cgroup | grep docker | cut -d : -f 3 | head -n 1 | tr '\\r' ' '; echo; echo; ";
const char kStoredTail[] =
    "fi; }; get_all_pids() { for f in $PROC_PID_DIR_PATH; do PID=`echo $f | sed 's/[^0-9]*// g'`; "
    "get_pid_metrics $PID; done; }; get_all_pids";

}  // namespace

std::string BuildRootProcessScript(bool cgroupAvailable) {
    std::string script = kHead;
    if (cgroupAvailable) script += kNamespaceLinks;
    script += kLinks;
    if (cgroupAvailable) script += kNamespace;
    script += kTail;
    return script;
}

std::string BuildPerProcessScript(bool root, bool cgroupAvailable) {
    const std::string sudo = root ? "" : "sudo ";
    std::string script =
        kStoredStart + sudo + "cat /proc/$1/stat" + kStoredJoin + "echo \"\"STARTING CMDLINE:\"\"; " + sudo +
        "cat /proc/$1/cmdline | tr '\\000\\r\\n' '   '; echo; echo; echo \"\"STARTING IO:\"\"; " + sudo +
        "cat /proc/$1/io; echo; echo; echo \"\"STARTING EXENAME:\"\"; " + sudo + "readlink /proc/$1/exe" + kStoredJoin;
    if (cgroupAvailable) script += kStoredNamespace + sudo + kStoredCgroup;
    return script + kStoredTail;
}

std::string BuildProcessMetricsScript(const std::string& userName, bool cgroupAvailable, int timeoutSec) {
    const bool root = IsRootUser(userName);
    // Without root the fast form runs as root under sudo, with its own
    // watchdog; as root the session's watchdog ends it with its group.
    const std::string shell = root ? "bash -c " : "sudo -n bash -c ";
    const std::string fast = BuildRootProcessScript(cgroupAvailable);
    return "if " + shell + QuoteShellWord(kFastFormCheck) + " </dev/null 2>/dev/null; then " + shell +
           QuoteShellWord(root ? fast : WithWatchdog(fast, timeoutSec)) + "; else " +
           BuildPerProcessScript(root, cgroupAvailable) + "; fi";
}
