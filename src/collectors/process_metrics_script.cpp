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
//  - The per-process form (bash 3.2, sudo for cat and readlink only) reads
//    the files of many processes with each program it runs: a cat for the
//    stat and io files, a readlink for the links and a cat for the command
//    lines of as many processes as one command line can name, then prints
//    each process's sections. Where it cannot be set up (no temporary
//    folder, no awk), the first form of the script runs: a cat, readlink,
//    tr, grep or cut for every section of every process.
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

// The form of one program per section, quotes already doubled: what runs
// where the batched form cannot be set up. Lines of a stat file or of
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

// The batched per-process form, plain bash (3.2 and later) run in a
// subshell; "$S" is "sudo " without root. Its walk lists every pid first;
// then, for each batch of pids whose paths fit a command line (a quarter of
// ARG_MAX, at most 64 KiB, so that sudo's copy of the command in its
// environment stays below the kernel's bound on one string too), one cat
// reads every stat and io file, one readlink every link, one more cat every
// command line, and bash prints the sections from what they wrote.
// Framing that no file's content can forge:
//  - stat and io files never hold a NUL byte (the kernel writes them; a
//    process name is a C string), so a file holding one NUL follows each;
//  - readlink -z ends every target with a NUL, which no path holds, and a
//    link to "." follows each link: a link of /proc leads to an absolute
//    path or to "type:[inode]", never to ".". A readlink that prints
//    anything else than one sentinel per link (one without -z or without
//    several operands) is not trusted, and each link gets its own run;
//  - a command line may hold any byte, so each is followed by a line made
//    of 128 random bits read from /dev/urandom, known only to this shell,
//    awk (through its environment, which other users cannot read) and a
//    file of a folder only the user and root can read. awk puts each
//    command line, NUL, CR and LF as blanks, in place of the line that
//    holds the same secret in the sections bash printed, so that no command
//    line passes through bash (a line in full may be megabytes long).
// Without a temporary folder, /dev/urandom, ln or awk it leaves with status
// 3 before it prints anything, and the form of one program per section
// runs instead. The cgroup file is read without sudo, as in that form.
const char kBatchStart[] =
    "(export LC_ALL=C;t=$(mktemp -d 2>/dev/null)||exit 3;trap 'rm -rf \"$t\"' EXIT;trap 'exit 1' TERM;"
    "r=$'\\r';l=$'\\n';N=$(od -An -N16 -tx1 /dev/urandom 2>/dev/null);N=${N//[!0-9a-f]/};"
    "[ ${#N} = 32 ]&&printf '\\0' >\"$t/z\"&&printf '\\nn%s\\n' \"$N\" >\"$t/n\"&&ln -s . \"$t/s\"&&"
    "awk 'BEGIN{}' </dev/null||exit 3;"
    "m=$(getconf ARG_MAX 2>/dev/null);case $m in ''|*[!0-9]*) m=131072;;esac;m=$((m/4));((m>65536))&&m=65536;"
    // A link: the next target read by the batch's readlink, or its own run.
    "k(){ if ((W));then $S readlink $1|tr '\\r' ' '|sed -e :a -e '$!N' -e 's/\\n/ /' -e ta;else v=${R[x]};x=$((x+1));"
    "if [ \"$v\" != . ];then x=$((x+1));printf '%s\\n' \"${v//[$r$l]/ }\";fi;fi;printf '\\n\\n';};"
    // /proc/* expands in textual order; every non-digit is removed from each
    // entry, so entries without digits are left out.
    "n=0;for f in /proc/*;do p=${f//[^0-9]/};[ \"$p\" ]&&P[n++]=$p;done;"
    "W=0;i=0;while ((i<n));do a=0;c=0;e=0;b=0;j=$i;unset A C L R;"
    "while ((j<n&&b<m));do d=/proc/${P[j]};A[a++]=$d/stat;A[a++]=$t/z;A[a++]=$d/io;A[a++]=$t/z;"
    "C[c++]=$d/cmdline;C[c++]=$t/n;L[e++]=$d/exe;L[e++]=$t/s;";
const char kBatchNamespaceLink[] = "L[e++]=$d/ns/net;L[e++]=$t/s;";
const char kBatchRead[] =
    "b=$((b+2*${#d}+2*${#t}+60));j=$((j+1));done;"
    "$S cat \"${A[@]}\" >\"$t/a\";"
    "x=0;s=0;if ((!W));then $S readlink -z \"$t/s\" \"${L[@]}\" >\"$t/b\";"
    "while IFS= read -r -d '' v;do R[x++]=$v;[ \"$v\" = . ]&&s=$((s+1));done <\"$t/b\";"
    "((s==e/2+1))||W=1;x=1;fi;"
    "{ while ((i<j));do d=/proc/${P[i]};printf 'NEW PID:  %s\\nSTARTING STAT:\\n' ${P[i]};"
    // The stat line keeps its own line end.
    "v=;IFS= read -r -d '' v <&3;s=;case $v in *$l) s=$l;;esac;v=${v%$l};"
    "printf '%s%s\\n\\nSTARTING CMDLINE:\\nq%s\\n\\nSTARTING IO:\\n' \"${v//[$r$l]/ }\" \"$s\" \"$N\";"
    "v=;IFS= read -r -d '' v <&3;printf '%s\\n\\nSTARTING EXENAME:\\n' \"$v\";k $d/exe;";
const char kBatchNamespace[] =
    "printf 'STARTING NSNAME:\\n';k $d/ns/net;printf 'STARTING CGROUP:\\n';"
    // The first of the first 64 lines holding "docker", its third
    // colon-separated field (the whole line when it has no colon), as
    // cut -d : -f 3 prints it.
    "h=0;{ while ((h<64))&&{ IFS= read -r v||[ \"$v\" ];};do h=$((h+1));case $v in *docker*) "
    "if [[ $v != *:* ]];then g=$v;else g=${v#*:};if [[ $g == *:* ]];then g=${g#*:};g=${g%%:*};else g=;fi;fi;"
    "printf '%s\\n' \"${g//[$r$l]/ }\";break;;esac;v=;done;} 2>/dev/null <$d/cgroup;printf '\\n\\n';";
const char kBatchTail[] =
    "i=$((i+1));done;} 3<\"$t/a\" >\"$t/k\";"
    "$S cat \"${C[@]}\"|tr '\\000\\r' '  '|Q=q$N N=n$N awk 'BEGIN{q=ENVIRON[\"Q\"];n=ENVIRON[\"N\"]}"
    "$0==q{s=\"\";while((getline v<\"/dev/stdin\")>0&&v!=n){printf \"%s%s\",s,v;s=\" \"}print \"\";next}{print}' "
    "\"$t/k\";done;exit 0)";

}  // namespace

std::string BuildRootProcessScript(bool cgroupAvailable) {
    std::string script = kHead;
    if (cgroupAvailable) script += kNamespaceLinks;
    script += kLinks;
    if (cgroupAvailable) script += kNamespace;
    script += kTail;
    return script;
}

std::string BuildPerSectionScript(bool root, bool cgroupAvailable) {
    const std::string sudo = root ? "" : "sudo ";
    std::string script =
        kStoredStart + sudo + "cat /proc/$1/stat" + kStoredJoin + "echo \"\"STARTING CMDLINE:\"\"; " + sudo +
        "cat /proc/$1/cmdline | tr '\\000\\r\\n' '   '; echo; echo; echo \"\"STARTING IO:\"\"; " + sudo +
        "cat /proc/$1/io; echo; echo; echo \"\"STARTING EXENAME:\"\"; " + sudo + "readlink /proc/$1/exe" + kStoredJoin;
    if (cgroupAvailable) script += kStoredNamespace + sudo + kStoredCgroup;
    return script + kStoredTail;
}

std::string BuildPerProcessScript(bool root, bool cgroupAvailable) {
    std::string batch = std::string(root ? "S=;" : "S=sudo;") + kBatchStart;
    if (cgroupAvailable) batch += kBatchNamespaceLink;
    batch += kBatchRead;
    if (cgroupAvailable) batch += kBatchNamespace;
    batch += kBatchTail;
    return QuoteClientArgument(batch) + ";if [ $? = 3 ];then " + BuildPerSectionScript(root, cgroupAvailable) + ";fi";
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
