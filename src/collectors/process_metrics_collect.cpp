// The DataCollector members of the process metrics: they run the sampling
// script on the Linux machine, hand the output to the parsers of
// process_metrics.h, own the pid tables' records while they move between
// tables, and log.
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "collectors/process_metrics.h"
#include "datacollector.h"
#include "dataretrieval.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "sudo_words.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const int kMaxRecordedErrorLines = 7;
// Fewer io lines than this mean the io file could not be read in full.
const size_t kMinIoLines = 6;

}  // namespace

bool DataCollector::GetProcessMetrics() {
    try {
        if (!IsElementEnabled("AIPINFO", false)) return true;
        GetHostNetNamespace();
        const uint32_t now = static_cast<uint32_t>(GetCurrentTimeSec());
        LOG_MSG("Getting process metrics.", uuid);

        const std::string script = BuildProcessMetricsScript(GetUserName(), toolPaths.cgroupAvailable);
        const int maxLines = processSampleMaxLines_;
        const std::vector<std::string> lines = runner.RunCmd(script, kProcessScriptTimeoutSec, maxLines);
        if (runner.LastRunEnd() == CommandRunner::RunEnd::Stopped) {
            LOG_MSG("The process sample is cut short by the stop flag: it is not saved.", uuid);
            return false;
        }
        if (runner.LastRunEnd() == CommandRunner::RunEnd::NotStarted) return false;
        if (lines.empty()) {
            LOG_MSG("Getting process metrics failed.", uuid);
            RecordMessage(2, runner.GetStdErrLines(), kMaxRecordedErrorLines);
            return true;
        }

        LOG_MSG("Parsing process metrics.", uuid);
        int processesRead = 0;
        ParseProcessSections(
            lines,
            [&](uint32_t pid, PidSections& sections) {
                ++processesRead;
                CheckPidDataAndProcessIt(pid, sections, now);
            },
            [&](const std::string& line) {
                Log("Incorrect pid format when getting pid info. " + line, "GetProcessMetrics", kLogSourceFile,
                    __LINE__, uuid);
            });
        // A cut sample is never silent: the processes after the cut are
        // missing from this sample only.
        const bool cutByLimit = static_cast<int>(lines.size()) >= maxLines;
        const bool cutByWatchdog = runner.LastRunTimedOut();
        if (cutByLimit || cutByWatchdog) {
            LOG_MSG(std::string("The process sample is cut short by ") +
                        (cutByWatchdog ? "its watchdog (" + std::to_string(kProcessScriptTimeoutSec) + " s)"
                                       : "the line limit (" + std::to_string(maxLines) + " lines)") +
                        ": " + std::to_string(processesRead) + " processes read.",
                    uuid);
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
    }
    return true;
}

// Turns one pid block into a record owned by newPidTable. A block without a stat line or with too
// few io lines gives no record, and for the rest of the step that pid is absent from the new
// sample.
void DataCollector::CheckPidDataAndProcessIt(uint32_t pid, const PidSections& sections, uint32_t now) {
    try {
        if (sections.stat.empty() || sections.io.size() < kMinIoLines) return;
        ProcessRecord* record = ProcessAllPIDMetrics(pid, sections, now);
        if (record == nullptr) return;
        // A record the table did not take would otherwise be lost memory.
        if (processMetrics.newPidTable == nullptr || addNodeToHashTable(processMetrics.newPidTable, pid, record) != 0)
            std::free(record);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// Returns a record the caller must hand to a table or free. Null means there was no stat line, the
// allocation failed or an exception was caught.
ProcessRecord* DataCollector::ProcessAllPIDMetrics(uint32_t pid, const PidSections& sections, uint32_t now) {
    ProcessRecord* record = nullptr;
    try {
        if (sections.stat.empty()) return nullptr;
        const uint64_t sampleTimeMs = static_cast<uint64_t>(GetCurrentTimeMs());
        // The zeroing matters: FillProcessRecord writes only the fields it finds text for, and the
        // others must read as 0 or as empty strings.
        record = static_cast<ProcessRecord*>(std::calloc(1, sizeof(ProcessRecord)));
        if (record == nullptr) {
            LOG_MSG("Exception = malloc failed", "");
            return nullptr;
        }
        // False still leaves a complete record, so it is logged and kept. Reading nsname[0] is
        // valid here because false is returned only when that list has an entry.
        if (!FillProcessRecord(*record, pid, sections, now, sampleTimeMs, processMetrics.hostNetNamespace)) {
            LOG_MSG("Could not parse namespace output: " + sections.nsname[0], "");
        }
        return record;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
        // The pointer is declared outside the try block so that it can be released here. It is
        // still null if the exception came before the allocation, and free accepts null.
        std::free(record);
        return nullptr;
    }
}

// One step of the process cycle. The new table of the last step becomes the base, a fresh sample
// fills the other table, and the differences go to finalPidTable for writing. Raw records live for
// two steps, first as the latest sample and then as the base.
void DataCollector::CollectProcessStep() {
    if (processMetrics.pidTableA == nullptr || processMetrics.pidTableB == nullptr ||
        processMetrics.finalPidTable == nullptr || processMetrics.newPidTable == nullptr ||
        processMetrics.oldPidTable == nullptr) {
        return;  // never initialised: there is nothing to compare with
    }
    // What the previous step left unwritten, normally nothing.
    SaveProcessMetrics();
    clearHashTable(processMetrics.finalPidTable);

    // Only the pointers move, no record is copied. The table that becomes the new one was emptied
    // at the end of the last completed step, so the sample starts without stale pids.
    PidHashTable* swap = processMetrics.oldPidTable;
    processMetrics.oldPidTable = processMetrics.newPidTable;
    processMetrics.newPidTable = swap;
    if (!GetProcessMetrics()) {
        // No sample: the last one stays the base of the next step.
        processMetrics.newPidTable = processMetrics.oldPidTable;
        processMetrics.oldPidTable = swap;
        return;
    }

    // All ended processes are marked before any interval record is made,
    // so that each parent's record knows about every child that ended.
    for (int slot = 0; slot < kPidHashSlots; ++slot) {
        for (PidHashNode* node = processMetrics.oldPidTable->slots[slot]; node != nullptr; node = node->next) {
            // A pid that is in the old table but not in the new one has ended.
            if (node->value != nullptr && findValueInHashTable(processMetrics.newPidTable, node->key) == nullptr) {
                EndOfProcessProc(node->value);
            }
        }
    }
    for (int slot = 0; slot < kPidHashSlots; ++slot) {
        for (PidHashNode* node = processMetrics.newPidTable->slots[slot]; node != nullptr; node = node->next) {
            if (node->value == nullptr) continue;
            // Null here means the pid was not in the last sample. Its interval record then carries
            // totals instead of differences.
            ProcessRecord* previous = findValueInHashTable(processMetrics.oldPidTable, node->key);
            MakeFinalProcessMetrics(node->value, previous, previous == nullptr);
        }
    }

    SaveProcessMetrics();
    // Cleared only now, because the interval records above were computed from these. The new table
    // keeps its raw records as the base of the next step.
    clearHashTable(processMetrics.oldPidTable);
}

// The ended process gets no interval record of its own. Its only effect is the mark on its parent,
// and its raw record stays in the old table until the step clears it.
void DataCollector::EndOfProcessProc(ProcessRecord* ended) {
    try {
        if (ended != nullptr && processMetrics.oldPidTable != nullptr)
            MarkParentOfEnded(processMetrics.oldPidTable, *ended);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

void DataCollector::MakeFinalProcessMetrics(ProcessRecord* latest, ProcessRecord* previous, bool isNew) {
    try {
        const int64_t seconds = GetCurrentTimeSec();
        const std::string timestamp = GetTimeString(2);
        if (latest == nullptr || processMetrics.finalPidTable == nullptr) return;
        // The isNew flag decides: when it is set, previous is ignored and counters are reported as
        // totals.
        const ProcessRecord* baseline = isNew ? nullptr : previous;
        ProcessRecord* interval = static_cast<ProcessRecord*>(std::calloc(1, sizeof(ProcessRecord)));
        if (interval == nullptr) {
            LOG_MSG("Exception = malloc failed", uuid);
            return;
        }
        MakeProcessIntervalRecord(*latest, baseline, static_cast<int32_t>(seconds), timestamp, *interval);
        // A return value other than 0 means the table did not take the record, so it is still ours
        // to free.
        if (addNodeToHashTable(processMetrics.finalPidTable, latest->pid, interval) != 0) std::free(interval);
        // Comes after the interval record is made, which therefore shows the exe this sample read.
        // The handover changes only the raw record that stays for the next step.
        if (baseline != nullptr) HandOverExe(*latest, *baseline);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// Can be called repeatedly: the writer marks what it wrote as saved, so a second call on the same
// table writes only what was left over. A missing table counts as 0 records.
void DataCollector::SaveProcessMetrics() {
    try {
        if (!IsElementEnabled("AIPINFO", true)) return;
        const int32_t count = processMetrics.finalPidTable != nullptr
                                  ? WriteUnsavedProcessRecords(dataFile, processMetrics.finalPidTable)
                                  : 0;
        LOG_MSG("Saving process metrics. # of saved processes = " + std::to_string(count) + ".", uuid);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
