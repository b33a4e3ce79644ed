// The first form of the process sampling script, exactly as it was stored:
// a cat, readlink, tr, grep or cut for every section of every process,
// through sudo each time without root. Kept as the reference that today's
// script must match byte for byte for each process, and for the benchmark.
#pragma once

#include <string>

namespace old_process_script {

inline std::string Text(bool root, bool cgroupAvailable) {
    const std::string sudo = root ? "" : "sudo ";
    std::string text =
        "PROC_PID_DIR_PATH=/proc/*; get_pid_metrics() { if [ \"\"$1\"\" != \"\"\"\" ]; then echo \"\"NEW PID: \"\" "
        "$1; echo \"\"STARTING STAT:\"\"; " +
        sudo + "cat /proc/$1/stat; echo; echo; echo \"\"STARTING CMDLINE:\"\"; " + sudo +
        "cat /proc/$1/cmdline | tr '\\000' ' '; echo; echo; echo \"\"STARTING IO:\"\"; " + sudo +
        "cat /proc/$1/io; echo; echo; echo \"\"STARTING EXENAME:\"\"; " + sudo + "readlink /proc/$1/exe; echo; echo; ";
    if (cgroupAvailable) {
        text += "echo \"\"STARTING NSNAME:\"\"; " + sudo +
                "readlink /proc/$1/ns/net; echo; echo; echo \"\"STARTING CGROUP:\"\"; cat "
                "/proc/$1/cgroup | grep docker | cut -d : -f 3 | head -n 1; echo; echo; ";
    }
    return text +
           "fi; }; get_all_pids() { for f in $PROC_PID_DIR_PATH; do PID=`echo $f | sed 's/[^0-9]*// g'`; "
           "get_pid_metrics $PID; done; }; get_all_pids";
}

}  // namespace old_process_script
