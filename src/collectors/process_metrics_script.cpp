// The process sampling script. The texts travel inside the SSH client's
// double-quoted command argument, so every double quote bash is to see is
// written twice here.
#include <string>

#include "collectors/process_metrics.h"
#include "sudo_words.h"

namespace {

const char kHeadPlain[] =
    R"(PROC_PID_DIR_PATH=/proc/*; get_pid_metrics() { if [ ""$1"" != """" ]; then echo ""NEW PID: "" $1; )"
    R"(echo ""STARTING STAT:""; cat /proc/$1/stat; echo; echo; )"
    R"(echo ""STARTING CMDLINE:""; cat /proc/$1/cmdline | tr '\000' ' '; echo; echo; )"
    R"(echo ""STARTING IO:""; cat /proc/$1/io; echo; echo; )"
    R"(echo ""STARTING EXENAME:""; readlink /proc/$1/exe; echo; echo; )";

const char kHeadSudo[] =
    R"(PROC_PID_DIR_PATH=/proc/*; get_pid_metrics() { if [ ""$1"" != """" ]; then echo ""NEW PID: "" $1; )"
    R"(echo ""STARTING STAT:""; sudo cat /proc/$1/stat; echo; echo; )"
    R"(echo ""STARTING CMDLINE:""; sudo cat /proc/$1/cmdline | tr '\000' ' '; echo; echo; )"
    R"(echo ""STARTING IO:""; sudo cat /proc/$1/io; echo; echo; )"
    R"(echo ""STARTING EXENAME:""; sudo readlink /proc/$1/exe; echo; echo; )";

const char kNamespacePlain[] =
    R"(echo ""STARTING NSNAME:""; readlink /proc/$1/ns/net; echo; echo; )"
    R"(echo ""STARTING CGROUP:""; cat /proc/$1/cgroup | grep docker | cut -d : -f 3 | head -n 1; echo; echo; )";

// The cgroup file is world-readable, so it is read without sudo here too.
const char kNamespaceSudo[] =
    R"(echo ""STARTING NSNAME:""; sudo readlink /proc/$1/ns/net; echo; echo; )"
    R"(echo ""STARTING CGROUP:""; cat /proc/$1/cgroup | grep docker | cut -d : -f 3 | head -n 1; echo; echo; )";

// /proc/* expands in textual order; every non-digit is removed from each
// entry, so entries without digits give an empty argument and print nothing.
const char kTail[] = R"(fi; }; get_all_pids() { for f in $PROC_PID_DIR_PATH; do PID=`echo $f | sed 's/[^0-9]*// g'`; )"
                     R"(get_pid_metrics $PID; done; }; get_all_pids)";

}  // namespace

std::string BuildProcessMetricsScript(const std::string& userName, bool cgroupAvailable) {
    const bool plain = IsRootUser(userName);
    std::string script = plain ? kHeadPlain : kHeadSudo;
    if (cgroupAvailable) script += plain ? kNamespacePlain : kNamespaceSudo;
    script += kTail;
    return script;
}
