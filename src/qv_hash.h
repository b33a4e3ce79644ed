// Fixed-size chained hash tables of process records keyed by pid.
#pragma once

#include <cstdint>

struct ProcessRecord;

const int kPidHashSlots = 8192;

struct PidHashNode {
    uint32_t key;
    ProcessRecord* value;  // owned by the table, released with free()
    PidHashNode* next;
};

struct PidHashTable {
    PidHashNode* slots[kPidHashSlots];
};

// The slot of a pid. Only slots 0 to 7 are ever used: the hash is shifted,
// not masked, and readers walk all slots anyway.
uint32_t PidHashSlot(uint32_t pid);

bool createHashTableV2(PidHashTable** out);
void clearHashTable(PidHashTable* table);
// Stores record under pid, replacing (and freeing) an existing one in place.
int32_t addNodeToHashTable(PidHashTable* table, uint32_t pid, ProcessRecord* record);
ProcessRecord* findValueInHashTable(PidHashTable* table, uint32_t pid);
// Clears the table and frees the table itself.
void releaseHashTable(PidHashTable* table);
