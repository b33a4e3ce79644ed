// Helpers of the process metrics tests: zeroed records as the tables hold
// them, captured script output, and a FILE* whose text can be compared.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "util.h"

namespace proctest {

using Lines = std::vector<std::string>;

inline std::string FixturePath(const std::string& relative) { return std::string(LA_FIXTURES_DIR) + "/" + relative; }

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

// An in-memory FILE* for the writers.
class MemFile {
public:
    MemFile() : file_(open_memstream(&buffer_, &size_)) {}
    ~MemFile() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    FILE* get() const { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

}  // namespace proctest
