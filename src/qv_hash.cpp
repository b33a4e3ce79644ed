// Pid hash tables.
#include "qv_hash.h"

#include <cstdlib>
#include <string>

#include "log_source.h"
#include "multiplefileaccess.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kPidHash;
}

// Adds a 16-bit mix of each pid half to a seed, wrapping at 65536, and keeps the top three bits.
// Pid 1 adds 0x101 and then 0x10 to 0xBADC, giving 0xBBED and slot 5.
uint32_t PidHashSlot(uint32_t pid) {
    uint16_t h = 0xBADC;
    const uint16_t halves[2] = {static_cast<uint16_t>(pid & 0xFFFF), static_cast<uint16_t>(pid >> 16)};
    for (uint16_t i = 0; i < 2; ++i) {
        const uint16_t w = halves[i];
        uint16_t t = static_cast<uint16_t>(w << 4);
        t = static_cast<uint16_t>(t ^ i);
        t = static_cast<uint16_t>(t << 4);
        t = static_cast<uint16_t>(t ^ w);
        h = static_cast<uint16_t>(h + t);
    }
    return static_cast<uint32_t>(h >> 13);
}

// Zeroed memory makes every chain start empty. An earlier pointer in *out is overwritten without
// being freed.
bool createHashTableV2(PidHashTable** out) {
    *out = static_cast<PidHashTable*>(std::calloc(1, sizeof(PidHashTable)));
    if (*out == nullptr) {
        LOG_MSG("Cannot allocate memory of size " + std::to_string(sizeof(PidHashTable)) + " for hash table.", "");
        return false;
    }
    return true;
}

void clearHashTable(PidHashTable* table) {
    for (int slot = 0; slot < kPidHashSlots; ++slot) {
        PidHashNode* node = table->slots[slot];
        while (node != nullptr) {
            // Read before the node is freed, since the link lives inside it.
            PidHashNode* next = node->next;
            std::free(node->value);
            std::free(node);
            node = next;
        }
        table->slots[slot] = nullptr;
    }
}

// On 0 the table owns record; on -1 the table is unchanged and the caller still owns it. Passing
// the pointer already stored for this pid would leave the new node with freed memory.
int32_t addNodeToHashTable(PidHashTable* table, uint32_t pid, ProcessRecord* record) {
    PidHashNode* node = static_cast<PidHashNode*>(std::calloc(1, sizeof(PidHashNode)));
    if (node == nullptr) {
        LOG_MSG("Cannot allocate memory of size " + std::to_string(sizeof(PidHashNode)) + " for element", "");
        return -1;
    }
    node->key = pid;
    node->value = record;
    node->next = nullptr;
    // Pointing at the link rather than the node lets the head, middle and tail be handled alike.
    PidHashNode** link = &table->slots[PidHashSlot(pid)];
    while (*link != nullptr) {
        PidHashNode* current = *link;
        if (current->key == pid) {
            node->next = current->next;
            *link = node;
            std::free(current->value);
            std::free(current);
            return 0;
        }
        link = &current->next;
    }
    *link = node;
    return 0;
}

// The table keeps ownership: the result is valid only until that pid is replaced or the table
// cleared.
ProcessRecord* findValueInHashTable(PidHashTable* table, uint32_t pid) {
    for (PidHashNode* node = table->slots[PidHashSlot(pid)]; node != nullptr; node = node->next) {
        if (node->key == pid) return node->value;
    }
    return nullptr;
}

void releaseHashTable(PidHashTable* table) {
    if (table == nullptr) return;
    clearHashTable(table);
    std::free(table);
}
