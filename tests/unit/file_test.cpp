// The platform's file helpers that need no folder.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The texts of the log lines stay those strerror gives, unknown numbers
// included.
TEST(ErrorNumberTextTest, TextsAreTheRuntimesOwn) {
    for (int error : {ENOENT, EACCES, ENOSPC, EBUSY, 123456}) {
        EXPECT_EQ(platform::ErrorNumberText(error), std::string(std::strerror(error))) << error;
    }
}

}  // namespace
