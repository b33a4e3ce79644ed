// The file name that each component's log lines print. A log line names
// the component a function belongs to, not the file its body lives in: all
// members of the collector print "datacollector.cpp", whichever file under
// src/ or src/collectors/ holds them. Every source file takes its name from
// this one table, so that no file claims a name of its own making.
#pragma once

namespace log_source {

// Members of DataCollector: creation, cycle, stop flag, data file,
// archives, tool paths and every collector family.
constexpr char kDataCollector[] = "src/datacollector.cpp";
// The command runner and its child processes.
constexpr char kDataRetrieval[] = "src/dataretrieval.cpp";
// The exported functions.
constexpr char kInterface[] = "src/linuxagentlessinterface.cpp";
// The text and file helpers.
constexpr char kUtil[] = "src/util.cpp";
// The pid hash table.
constexpr char kPidHash[] = "src/qv_hash.cpp";

}  // namespace log_source
