// Slots, chains, replacement and clearing of the pid tables.
#include "qv_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Records are opaque to the table; a byte block stands for one here.
ProcessRecord* NewRecord() { return static_cast<ProcessRecord*>(std::calloc(1, 64)); }

// Follows the next pointers from the slot's head, so the keys come back in chain order, and an
// empty slot gives an empty vector.
std::vector<uint32_t> ChainKeys(PidHashTable* table, uint32_t slot) {
    std::vector<uint32_t> keys;
    for (PidHashNode* node = table->slots[slot]; node != nullptr; node = node->next) keys.push_back(node->key);
    return keys;
}

TEST(PidHashTest, SlotsOfKnownPids) {
    struct Case {
        uint32_t pid, slot;
    } cases[] = {{1, 5}, {100, 0}, {4096, 6}, {4194304, 7}, {0, 5}, {2, 5}, {0xFFFFFFFF, PidHashSlot(0xFFFFFFFF)}};
    for (const Case& c : cases) EXPECT_EQ(PidHashSlot(c.pid), c.slot) << c.pid;
    // The step of 7 samples the range cheaply; a slot of 8 or more would index past the table's
    // slots.
    for (uint32_t pid = 0; pid < 200000; pid += 7) EXPECT_LT(PidHashSlot(pid), 8u);
}

TEST(PidHashTest, ChainsKeepInsertionOrderAndReplaceInPlace) {
    PidHashTable* table = nullptr;
    ASSERT_TRUE(createHashTableV2(&table));
    for (uint32_t slot = 0; slot < kPidHashSlots; ++slot) ASSERT_EQ(table->slots[slot], nullptr);

    // Pids 0, 1 and 2 all hash to slot 5, so the three records share one chain and their order
    // there can be checked.
    ProcessRecord* r0 = NewRecord();
    ProcessRecord* r1 = NewRecord();
    ProcessRecord* r2 = NewRecord();
    EXPECT_EQ(addNodeToHashTable(table, 0, r0), 0);
    EXPECT_EQ(addNodeToHashTable(table, 1, r1), 0);
    EXPECT_EQ(addNodeToHashTable(table, 2, r2), 0);
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<uint32_t>{0, 1, 2}));

    // A second add under a known pid swaps the record but keeps the node's place, so the chain
    // still reads 0, 1, 2. The test does not touch r0 and r1 again after they are replaced.
    ProcessRecord* head = NewRecord();
    EXPECT_EQ(addNodeToHashTable(table, 0, head), 0);  // replaces the head
    ProcessRecord* middle = NewRecord();
    EXPECT_EQ(addNodeToHashTable(table, 1, middle), 0);  // replaces in the middle
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(findValueInHashTable(table, 0), head);
    EXPECT_EQ(findValueInHashTable(table, 1), middle);
    EXPECT_EQ(findValueInHashTable(table, 2), r2);
    // Pid 100 hashes to slot 0, which holds no node yet, so this lookup has no chain to walk.
    EXPECT_EQ(findValueInHashTable(table, 100), nullptr) << "null slot";
    EXPECT_EQ(findValueInHashTable(table, 3), nullptr) << "absent from a chain";

    clearHashTable(table);
    EXPECT_EQ(findValueInHashTable(table, 2), nullptr);
    clearHashTable(table);  // clearing an empty table does nothing
    // Clearing drops the nodes but not the table itself, which must still accept new pids until it
    // is released.
    EXPECT_EQ(addNodeToHashTable(table, 100, NewRecord()), 0);
    EXPECT_NE(findValueInHashTable(table, 100), nullptr);
    releaseHashTable(table);
}

}  // namespace
