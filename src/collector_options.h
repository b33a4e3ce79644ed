// What a collector's construction may vary, with the values the exported
// creation uses: the clock, the bound of a child's run, the line limit of
// one process sample, and where its commands run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "collectors/process_metrics.h"
#include "dataretrieval.h"
#include "library_clock.h"

class CommandRunner;

struct CollectorOptions {
    // The library's clock while the collector lives (see library_clock.h);
    // null keeps the system clock. It must outlive the collector.
    const Clock* clock = nullptr;
    // How long any child (the SSH client, bsdtar) may run before it is
    // killed, read as each child starts; null: kChildWaitBoundMs. It must
    // outlive the collector.
    const std::atomic<uint32_t>* childWaitBoundMs = nullptr;
    // The most lines one process sample reads.
    int processSampleMaxLines = kProcessSampleMaxLines;
    // Where the collector's commands run; null: its own DataRetrieval. It
    // must outlive the collector.
    CommandRunner* runner = nullptr;
    // How the archive step deletes an archived data file (as
    // platform::RemoveFile: false with an errno-style *error); null:
    // platform::RemoveFile. A test puts here a layer that reports success
    // while the file stays, as Wine's C runtime does on a read-only folder.
    bool (*removeFile)(const std::string& path, int* error) = nullptr;
};
