// Helpers of the process metrics tests: zeroed records as the tables hold
// them, captured script output, and a FILE* whose text can be compared.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "test_support.h"
#include "util.h"

namespace proctest {

using ::FixturePath;
using ::MemFile;

using Lines = std::vector<std::string>;

// Script output captured on a machine, as the command runner returns it.
inline Lines ScriptOutput(const std::string& machine, const std::string& name) {
    return ReadAllLines(FixturePath(machine + "/process_script/" + name), 40000);
}

struct FreeDeleter {
    void operator()(ProcessRecord* record) const { std::free(record); }
};
using RecordPtr = std::unique_ptr<ProcessRecord, FreeDeleter>;

// A fresh record the way the collector makes them.
inline ProcessRecord* NewRecord() { return static_cast<ProcessRecord*>(std::calloc(1, sizeof(ProcessRecord))); }
inline RecordPtr OwnedRecord() { return RecordPtr(NewRecord()); }

// Owns one pid table.
class Table {
public:
    Table() { createHashTableV2(&table_); }
    ~Table() { releaseHashTable(table_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    PidHashTable* get() const { return table_; }

private:
    PidHashTable* table_ = nullptr;
};

// The records a pid table holds.
inline size_t Records(const PidHashTable* table) {
    size_t count = 0;
    for (int slot = 0; slot < kPidHashSlots; ++slot) {
        for (const PidHashNode* node = table->slots[slot]; node != nullptr; node = node->next) ++count;
    }
    return count;
}

}  // namespace proctest
