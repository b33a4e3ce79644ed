// The process sampling script. For every entry of /proc that names a process
// it prints the sections the parser reads ("NEW PID:", then the STARTING
// markers), byte for byte as the first form of the script (cat, readlink,
// tr, grep and cut for every process) printed them, with two changes:
//  - every text a process controls (its name in the stat line, its command
//    line, its executable's path, a cgroup name) is printed on one line, CR
//    and LF turned into blanks, so that no text can end a section or start
//    a "NEW PID:" block;
//  - no program is started per process: bash's own read and mapfile read
//    the files, and one find (with tr) reads every exe and ns/net link at
//    the start. A process that find did not see (started since) gets its
//    own readlink.
// Without root, the whole script runs in one root shell under sudo (five
// sudo runs per process made a sample 4 times slower than as root), with
// its own watchdog inside, since the user's watchdog cannot signal it.
#include <string>

#include "collectors/process_metrics.h"
#include "dataretrieval.h"
#include "sudo_words.h"

namespace {

// Plain bash text; the quotes are doubled for the client's command line at
// the end. LC_ALL=C: bash then handles every text as bytes.
const char kHead[] =
    "LC_ALL=C;declare -A L;"
    // Link targets of every process as "path target" lines.
    "x=$(find /proc/[0-9]*/exe ";
const char kNamespaceLinks[] = "/proc/[0-9]*/ns/net ";
const char kLinks[] =
    "-maxdepth 0 -printf '%p %l\\0' 2>/dev/null|tr '\\0\\n\\r' '\\n  ');"
    "set -f;IFS=$'\\n';A=($x);unset IFS;set +f;"
    "for r in \"${A[@]}\";do L[${r%% *}]=${r#* };done;"
    // A link that find did not see: its own readlink, trailing line ends kept.
    "k(){ if [[ -v L[$1] ]];then v=${L[$1]};else v=$(readlink $1;printf x);v=${v%x};v=${v%$'\\n'};fi;"
    "v=${v//[$'\\r\\n']/ };[[ $v ]]&&printf '%s\\n' \"$v\";printf '\\n\\n';};"
    "g(){ local d=/proc/$1 s= a= e= f= l v C;"
    "printf 'NEW PID:  %s\\nSTARTING STAT:\\n' $1;"
    // The stat line keeps its own line end.
    "IFS= read -r -d '' s <$d/stat;[[ $s == *$'\\n' ]]&&e=$'\\n';s=${s%$'\\n'};"
    "printf '%s%s\\n\\nSTARTING CMDLINE:\\n' \"${s//[$'\\r\\n']/ }\" \"$e\";"
    // NUL bytes become blanks, the last argument may lack its NUL.
    "s=;while IFS= read -r -d '' a;do s+=\"$a \";done <$d/cmdline;s+=$a;"
    "printf '%s\\n\\nSTARTING IO:\\n' \"${s//[$'\\r\\n']/ }\";"
    "s=;IFS= read -r -d '' s <$d/io;printf '%s\\n\\nSTARTING EXENAME:\\n' \"$s\";"
    "k $d/exe;";
const char kNamespace[] =
    "printf 'STARTING NSNAME:\\n';k $d/ns/net;printf 'STARTING CGROUP:\\n';"
    // The first line holding "docker", its third colon-separated field
    // (the whole line when it has no colon), as cut -d : -f 3 prints it.
    "mapfile -t C <$d/cgroup;for l in \"${C[@]}\";do if [[ $l == *docker* ]];then "
    "if [[ $l != *:* ]];then f=$l;else f=${l#*:};if [[ $f == *:* ]];then f=${f#*:};f=${f%%:*};else f=;fi;fi;"
    "printf '%s\\n' \"${f//[$'\\r\\n']/ }\";break;fi;done;printf '\\n\\n';";
// /proc/* expands in textual order; every non-digit is removed from each
// entry, so entries without digits give an empty argument and print nothing.
const char kTail[] = "};for f in /proc/*;do P=${f//[^0-9]/};[[ $P ]]&&g $P;done";

std::string DoubleQuotes(const std::string& text) {
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '"') doubled += '"';
    }
    return doubled;
}

}  // namespace

std::string BuildRootProcessScript(bool cgroupAvailable) {
    std::string script = kHead;
    if (cgroupAvailable) script += kNamespaceLinks;
    script += kLinks;
    if (cgroupAvailable) script += kNamespace;
    script += kTail;
    return script;
}

std::string BuildProcessMetricsScript(const std::string& userName, bool cgroupAvailable, int timeoutSec) {
    const std::string script = BuildRootProcessScript(cgroupAvailable);
    if (IsRootUser(userName)) return DoubleQuotes(script);
    return "sudo bash -c " + QuoteShellWord(WithWatchdog(script, timeoutSec));
}
