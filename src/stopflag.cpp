// The stop flag and the parameter changes that the host makes from any
// thread, serialised on the collector's lock.
#include <exception>

#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "parameter_checks.h"
#include "platform/clock.h"
#include "platform/cmdline.h"

namespace {
// Lets the host stop a collector or change its connection parameters from another thread. Both
// setters hold a CollectorLock for their whole run and pass accepted values on to dataRetrieval.
// The parameter strings have a second lock, paramSection_, held just for one copy or one
// assignment, so the getters do not have to wait for the collector's lock. A std::exception raised
// on the way is logged here instead of reaching the caller.
constexpr const char* kLogSourceFile = log_source::kDataCollector;
}

// Not re-entrant: a thread that already holds a CollectorLock would wait here for itself, so code
// running under the lock must not create a second one.
CollectorLock::CollectorLock(DataCollector& collector) : collector_(collector), section_(collector.collectorSection) {
    while (collector_.lockBusy) platform::SleepMs(1000);
    collector_.lockBusy = true;
}

CollectorLock::~CollectorLock() {
    collector_.lockBusy = false;  // cleared before the section is left
}

void DataCollector::SetStopFlag(bool value) {
    try {
        CollectorLock lock(*this);
        if (stopFlag != value) {
            LOG_MSG(
                std::string("Changing stopFlag from ") + (stopFlag ? "1" : "0") + " to " + (value ? "1" : "0") + ".",
                uuid);
            stopFlag = value;
        }
        // Passed on even when stopFlag already had this value, so both sides agree after each
        // call.
        dataRetrieval.SetStopRequested(value);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// More than a query: a set flag also closes the open data file, so a caller must not go on writing
// to it after true.
bool DataCollector::CheckStopFlag() {
    bool stop = false;
    try {
        CollectorLock lock(*this);
        // Copied before the file is closed: if CloseDataFile throws, the caller still learns of
        // the stop. If taking the lock throws, the answer is false.
        stop = stopFlag;
        if (stop && dataFile != nullptr) CloseDataFile();
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
    return stop;
}

// The parameters are handled one after another: a refused one is logged and keeps its old value,
// while the others are still applied. An exception skips the rest but does not undo earlier
// changes.
void DataCollector::SetParamIfChanged(const std::string& host, const std::string& newUserName,
                                      const std::string& newPassword, const std::string& newSystemKey) {
    try {
        CollectorLock lock(*this);
        if (host != GetIpAddress()) {
            if (!IsValidHostAddress(host)) {
                LOG_MSG("Parameter ipAddress is invalid.", uuid);
            } else {
                LOG_MSG("Changing host from " + GetIpAddress() + " to " + host + ".", uuid);
                {
                    // Covers the assignment alone. GetIpAddress takes the same section, so the log
                    // text above is built before it is entered.
                    platform::SectionGuard guard(paramSection_);
                    ipAddress = host;
                }
                dataRetrieval.SetIpAddress(host);
                dataRetrieval.BeginCall();  // a new host may answer
                runner.AcceptHostKey();
            }
        }
        // The comparison comes first, so an unchanged name is neither checked again nor logged.
        if (newUserName != GetUserName() && !platform::CanCarryOnCommandLine(newUserName)) {
            LOG_MSG("Parameter userName holds a line break or a NUL byte.", uuid);
        } else if (newUserName != GetUserName()) {
            LOG_MSG("Changing user name from " + GetUserName() + " to " + newUserName + ".", uuid);
            {
                platform::SectionGuard guard(paramSection_);
                userName = newUserName;
            }
            dataRetrieval.SetUserName(newUserName);
        }
        // There is no old password here to compare with, so this check runs on each call. The log
        // text names the parameter but not its value.
        if (platform::CanCarryOnCommandLine(newPassword)) {
            dataRetrieval.SetPasswordIfChanged(newPassword);
        } else {
            LOG_MSG("Parameter password holds a line break or a NUL byte.", uuid);
        }
        if (newSystemKey != GetSystemKey()) {
            // Empty, as at creation, is refused too: it names no data file.
            if (newSystemKey.empty() || !IsValidSystemKey(newSystemKey)) {
                LOG_MSG("Parameter systemKey is invalid.", uuid);
            } else {
                LOG_MSG("Changing system key from " + GetSystemKey() + " to " + newSystemKey + ".", uuid);
                {
                    platform::SectionGuard guard(paramSection_);
                    systemKey = newSystemKey;
                }
                dataRetrieval.SetSystemKey(newSystemKey);
            }
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

namespace {
// A copy taken under the parameter lock.
std::string CopyUnder(platform::CriticalSection& section, const std::string& value) {
    // The string comes in by reference so that it is read only once the guard is held; the
    // returned copy is complete before the guard's destructor leaves the section.
    platform::SectionGuard guard(section);
    return value;
}
}  // namespace

std::string DataCollector::GetIpAddress() { return CopyUnder(paramSection_, ipAddress); }
std::string DataCollector::GetSystemKey() { return CopyUnder(paramSection_, systemKey); }
std::string DataCollector::GetUserName() { return CopyUnder(paramSection_, userName); }
