// The critical section on both builds: the holder may enter again, other
// threads wait until it has left as often as it entered.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(CriticalSectionTest, HolderReentersOthersWaitForTheLastLeave) {
    platform::CriticalSection section;
    section.Enter();
    section.Enter();  // would never return on a non-recursive lock
    std::atomic<bool> entered{false};
    std::thread other([&] {
        section.Enter();
        entered = true;
        section.Leave();
    });
    section.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);  // still held once
    section.Leave();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(SectionGuardTest, LeavesHoweverTheScopeIsLeft) {
    platform::CriticalSection section;
    try {
        platform::SectionGuard guard(section);
        platform::SectionGuard again(section);
        throw 1;
    } catch (int) {
    }
    // Another thread enters only if both guards left the section.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        platform::SectionGuard guard(section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}
