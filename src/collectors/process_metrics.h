// Process sampling, process records and their elements.
//
// One sample is the output of a single bash script that prints, for every
// pid under /proc, its stat line, command line, io counters, executable and
// (with cgroups) its network namespace and docker cgroup, each behind a
// marker line. The functions here are pure: the section parser cuts that
// output into per-pid sections, the record filler turns one pid's sections
// into a ProcessRecord, the interval maker compares two records, and the
// writers put interval records into an open data file. The DataCollector
// members run the script, allocate the records and log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "collectors/namespaces.h"
#include "qv_hash.h"

const size_t kProcCommSize = 32;
const size_t kProcStateSize = 4;
const size_t kProcCmdlineSize = 1024;
const size_t kProcExeSize = 256;
const size_t kProcPackageSize = 256;
const size_t kProcTimestampSize = 30;
const size_t kProcCgroupSize = 1024;

// A raw record (what one sample read about one process) or an interval
// record (what is reported for the interval between two samples). The pid
// tables allocate these with calloc and release them with free, so the
// record stays a plain struct: all zeros is a fresh, empty record.
struct ProcessRecord {
    uint32_t childEnded;  // raw: set on the previous sample's record of a parent whose child ended
    uint32_t pid;
    int32_t ppid;
    char comm[kProcCommSize];  // the name with its parentheses
    char state[kProcStateSize];
    uint64_t sampleTimeMs;
    uint64_t minflt;
    uint64_t cminflt;
    uint64_t majflt;
    uint64_t cmajflt;
    uint64_t utime;
    uint64_t stime;
    uint64_t cutime;
    uint64_t cstime;
    uint32_t num_threads;
    uint64_t vsize;
    uint64_t rss;
    uint64_t rsslim;
    int32_t exit_signal;
    uint64_t delayacct_blkio_ticks;
    uint64_t guest_time;
    uint64_t rchar;
    uint64_t wchar;
    uint64_t syscr;
    uint64_t syscw;
    uint64_t read_bytes;
    uint64_t write_bytes;
    uint64_t cancelled_write_bytes;
    char cmdline[kProcCmdlineSize];
    char exe[kProcExeSize];
    char package[kProcPackageSize];
    int32_t recordTime;  // seconds since 1970
    char timestamp[kProcTimestampSize];
    uint32_t saved;
    uint64_t netNamespace;
    uint32_t otherNetNamespace;
    char cgroup[kProcCgroupSize];
};
static_assert(std::is_trivial<ProcessRecord>::value && std::is_standard_layout<ProcessRecord>::value,
              "process records live in calloc'd memory and are released with free");

// --- the script (process_metrics_script.cpp)

// The one remote command of a sample: a check of what the machine offers,
// then the fast form where bash 4.3, GNU find, head -c and tr are there and,
// without root, sudo may run bash (in one root shell, with a watchdog of
// timeoutSec inside), else the per-process form. "root" exactly reads /proc
// directly. The namespace and cgroup sections only when the machine exposes
// cgroups. Its double quotes are doubled for the SSH client's double-quoted
// command argument.
const int kProcessScriptTimeoutSec = 60;
std::string BuildProcessMetricsScript(const std::string& userName, bool cgroupAvailable,
                                      int timeoutSec = kProcessScriptTimeoutSec);
// The fast form as bash runs it as root (quotes not doubled).
std::string BuildRootProcessScript(bool cgroupAvailable);
// The per-process form: one cat, readlink and cat (through sudo without
// root) per batch of processes, and the form of one program per section
// where the batches cannot be set up (quotes doubled).
std::string BuildPerProcessScript(bool root, bool cgroupAvailable);
// The form of one program per section of every process, through sudo each
// time without root (quotes doubled).
std::string BuildPerSectionScript(bool root, bool cgroupAvailable);
// Lines read back from one sample: about 29 a process, room for 12,000.
const int kProcessSampleMaxLines = 350000;

// --- parsing (process_metrics_parse.cpp)

// The sections the script printed for one pid.
struct PidSections {
    std::vector<std::string> stat;
    std::vector<std::string> cmdline;
    std::vector<std::string> io;
    std::vector<std::string> exename;
    std::vector<std::string> nsname;
    std::vector<std::string> cgroup;
    void Clear();
};

// Cuts the script output into pid blocks. onPid gets each block whose pid
// line parsed (the sections may be moved from; they are cleared afterwards);
// onBadPid gets each "NEW PID:" line whose number did not parse, and that
// block is dropped. Empty lines never reach a section, and lines outside a
// section are dropped.
void ParseProcessSections(const std::vector<std::string>& lines,
                          const std::function<void(uint32_t pid, PidSections& sections)>& onPid,
                          const std::function<void(const std::string& line)>& onBadPid);

// The stat line cut into tokens: the name from the first "(" to the last
// ")" is one token, whatever blanks or parentheses it holds; the rest is cut
// at blanks with empty pieces dropped.
std::vector<std::string> SplitStatLine(const std::string& line);

// A counter as the kernel prints it: strtod, then to 64 bits by cutting off
// the fraction. Below 2^63 the conversion is the signed one (-1 gives
// 2^64-1), from 2^63 to below 2^64 exact, 2^64 or more (and anything the
// signed conversion cannot hold) 2^63; text that is no number, and NaN, 0.
uint64_t ProcessCounterFromText(const std::string& text);
uint64_t ProcessCounterFromDouble(double value);

// strtol / strtoul with base 0 as the product's C library has them, whose
// long is 32 bits: out-of-range values clamp, as they do there.
int32_t ParseLong32(const std::string& text);
uint32_t ParseULong32(const std::string& text);

// Fills a zeroed record from one pid's sections. sampleTimeMs is the clock
// in milliseconds when the record is built; hostNetNamespace is -1 when the
// host's namespace is unknown. Returns false only when an nsname line was
// present but held no "net:[inode]"; the record is complete even then.
bool FillProcessRecord(ProcessRecord& record, uint32_t pid, const PidSections& sections, uint32_t now,
                       uint64_t sampleTimeMs, int64_t hostNetNamespace);

// --- interval records (process_metrics_interval.cpp)

// The interval record of one process: N's identity and gauges, and its
// counters either as totals (previous null: a process new since the last
// sample) or as differences modulo 2^64, a counter now 0 staying 0, and
// cutime/cstime 0 when a child of previous ended.
void MakeProcessIntervalRecord(const ProcessRecord& latest, const ProcessRecord* previous, int32_t recordTime,
                               const std::string& timestamp, ProcessRecord& interval);

// The path first recorded for a pid stays in its raw records: the previous
// sample's package and exe replace the latest record's own.
void HandOverExe(ProcessRecord& latest, const ProcessRecord& previous);

// Marks the parent (in the previous sample) of a process that has ended.
void MarkParentOfEnded(PidHashTable* previousTable, const ProcessRecord& ended);

// --- writing (process_metrics_write.cpp)

// One AIPINFO element, preceded by its line feed.
void WriteAipInfo(FILE* file, const ProcessRecord& record);

// Writes every unsaved record of the table, in slot and chain order, into
// one AIP block (none when there is nothing to write) and marks it saved.
// Returns the number written.
int32_t WriteUnsavedProcessRecords(FILE* file, PidHashTable* table);
