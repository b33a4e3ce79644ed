// NFS statistics: every line of the server and client files becomes one
// element with the cycle's time stamp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/nfs.h"
#include "test_support.h"
#include "util.h"

namespace {

const char kTs[] = "2024-03-05 10:05:00.5";

TEST(NfsElements, ServerAndClientFilesLineByLine) {
    struct Case {
        const char* file;
        void (*write)(FILE*, const std::vector<std::string>&, const std::string&);
        const char* open;   // up to the first attribute's value
        const char* close;  // from the second attribute on
    } cases[] = {
        {"centos7-3.10/proc/net/rpc/nfsd", WriteNfsdLines, "\n\t<AISNFSDINFO AISNFSD_1 = \"",
         "\" AISNFSD_2 = \"2024-03-05 10:05:00.5\" ></AISNFSDINFO>"},
        {"centos7-3.10/proc/net/rpc/nfs", WriteNfsLines, "\n\t<AISNFSINFO AISNFS_1 = \"",
         "\" AISNFS_2 = \"2024-03-05 10:05:00.5\" ></AISNFSINFO>"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = ReadAllLines(FixturePath(c.file), 40000);
        ASSERT_GE(lines.size(), 5u) << c.file;
        std::string expected;
        for (const std::string& line : lines) expected += c.open + line + c.close;
        MemFile out;
        c.write(out.get(), lines, kTs);
        EXPECT_EQ(out.Text(), expected) << c.file;
    }
}

TEST(NfsElements, EmptyLinesAndMarkupAreKeptEscaped) {
    MemFile out;
    WriteNfsLines(out.get(), {"", "x<\"&'>"}, kTs);
    EXPECT_EQ(out.Text(),
              "\n\t<AISNFSINFO AISNFS_1 = \"\" AISNFS_2 = \"2024-03-05 10:05:00.5\" ></AISNFSINFO>"
              "\n\t<AISNFSINFO AISNFS_1 = \"x&lt;&quot;&amp;&apos;&gt;\" AISNFS_2 = \"2024-03-05 10:05:00.5\" "
              "></AISNFSINFO>");
    // No statistics file on the machine: no element.
    MemFile none;
    WriteNfsdLines(none.get(), {}, kTs);
    EXPECT_EQ(none.Text(), "");
}

}  // namespace
