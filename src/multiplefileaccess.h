// The logger and the writers of shared text files. Every write opens the
// file for that one write with other writers denied, and retries a busy file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "process_wide.h"

// Process-wide log file path; the collector created last decides it.
extern ProcessWideString logFilePath;
extern const std::string logFileName;

void Log(const std::string& message, const std::string& function, const std::string& file, int line,
         const std::string& uuid);
void LogDirect(const std::string& message, const std::string& function, const std::string& file, int line);
std::string FormatLogLine(const std::string& message, const std::string& function, const std::string& file, int line,
                          const std::string& uuid);

void AppendText(const std::string& path, const std::string& text);
void WriteAllText(const std::string& path, const std::string& text);
// One attempt each; *busy (when given) tells whether another writer held the
// file, the only failure that AppendText and WriteAllText retry.
bool AppendLine(const std::string& path, const std::string& text, bool* busy = nullptr);
bool WriteText(const std::string& path, const std::string& text, bool* busy = nullptr);
bool FileExists(const std::string& path);
int32_t GetFileSize(const std::string& path);

// Log with the caller's function and line filled in. Each source file names
// the component it belongs to in kLogSourceFile ("src/datacollector.cpp",
// "src/dataretrieval.cpp", ...; the log prints the base name), so log lines
// name the component whichever file of it holds the code, and both builds
// print the same bytes.
#define LOG_MSG(message, uuid) Log((message), __func__, kLogSourceFile, __LINE__, (uuid))
