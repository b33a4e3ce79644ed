// The archive step's decision on what bsdtar left: the data files go only
// when the temporary archive exists and lists them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "scripted_collector.h"

namespace {

TEST(CompressCollectTest, DataFilesStayUnlessTheTemporaryArchiveExists) {
    for (const bool makesArchive : {false, true}) {
        SCOPED_TRACE(makesArchive ? "archive made" : "no archive");
        ScriptedCollector c;
        DataCollector::CreateDirectories(c->pathToBsdtar);
        // bsdtar czf <temporary archive> <pattern>, then bsdtar tf <archive>:
        // the stand-in stores the names it was given and lists them back.
        const std::string tool = c.dir.Write(
            "bsdtar/bsdtar.exe",
            makesArchive ? "#!/bin/sh\nif [ \"$1\" = tf ]; then cat \"$2\"; exit 0; fi\n"
                           "f=$2; shift 2; printf '%s\\n' \"$@\" > \"$f\"\n"
                         : "#!/bin/sh\nexit 0\n");
        chmod(tool.c_str(), 0700);
        const std::string dataFile = c.dir.Write("data/sys1_qv-statinfo-2024-03-01-10-00-00.xml", "<RAZuzid/>");
        c->CompressDataFiles();
        EXPECT_EQ(Exists(dataFile), !makesArchive);
        EXPECT_EQ(c.Logged("Data file compression failed."), !makesArchive);
    }
}

}  // namespace
