// What any user of the watched machine controls, end to end: processes of
// the test whose command line, name and program path hold control bytes,
// broken UTF-8 and a multi-byte character cut by the field width, and a
// listener whose name forges a pid in ss's process column. One cycle as
// root and through sudo; the data file must stay well-formed XML, every
// record must be its own, and every log line must be one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "util.h"

namespace {

std::string ReadLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The attributes of the first element of a kind whose attribute key has
// the value, "" and an empty map when there is none. The data file holds
// one element per line (CR LF).
std::map<std::string, std::string> FindElement(const std::string& text, const std::string& element,
                                               const std::string& key, const std::string& value) {
    const std::string needle = key + " = \"" + value + "\" ";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.compare(0, element.size() + 2, "\t<" + element) != 0 || line.find(needle) == std::string::npos) {
            continue;
        }
        std::map<std::string, std::string> attributes;
        static const std::regex attribute("(\\w+) = \"([^\"]*)\"");
        for (std::sregex_iterator it(line.begin(), line.end(), attribute), done; it != done; ++it) {
            attributes.emplace((*it)[1], (*it)[2]);
        }
        return attributes;
    }
    return {};
}

class HostileMachineE2ETest : public TargetSuite, public ::testing::WithParamInterface<Login> {};

TEST_P(HostileMachineE2ETest, OneCycleStaysWellFormedAndEveryRecordIsItsOwn) {
    TempDir dir;
    // The program path: a folder with a control byte and a broken byte, and
    // a folder name long enough that the 255 bytes kept of the path end in
    // the middle of a euro sign.
    const std::string euro = "\xE2\x82\xAC";
    const std::string folder = dir.path + "/d\x01\xFF";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const size_t padding = 254 - (folder.size() + 1);
    const std::string deep = folder + "/" + std::string(padding, 'a') + euro + "z";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    const std::string program = deep + "/s\x1Bleep";
    ASSERT_EQ(RunCaptured({"cp", "/bin/sleep", program}).exitCode, 0);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string keptPath = dir.path +
                                 "/d?"
                                 "?/" +
                                 std::string(padding, 'a');

    // The command line: control bytes, broken bytes, and a euro sign on the
    // last bytes of the 1023 kept.
    const std::string head = "x\x01\x1B[1m\xFF\xFE";
    const std::string argv0 = head + std::string(1021 - head.size(), 'p') + euro + "tail";
    Spawned sleeper(program, {argv0, "1000"});
    ASSERT_TRUE(WaitFor([&] { return LocalLink("/proc/" + std::to_string(sleeper.pid()) + "/exe") == program; }));

    // The listener: ss prints its name raw between quotes, with a pid in it.
    const std::string tag = "la-hostile-listener-" + std::to_string(::getpid());
    const std::string portFile = dir.path + "/port";
    Spawned listener("/usr/bin/python3", {"python3", "-c",
                                          "import ctypes,socket,sys,time\n"
                                          "ctypes.CDLL(None).prctl(15, b'a\",pid=1,fd=3', 0, 0, 0)\n"
                                          "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
                                          "open(sys.argv[1] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
                                          "__import__('os').rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                                          "time.sleep(1000)\n",
                                          portFile, tag});
    ASSERT_TRUE(WaitFor([&] { return !ReadLocal(portFile).empty(); }));
    const std::string port = ReadLocal(portFile);
    ASSERT_NE(ReadLocal("/proc/" + std::to_string(listener.pid()) + "/stat").find("(a\",pid=1,fd=3)"),
              std::string::npos);

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {std::stoi(port)}));
    c->CollectAndSaveData();
    if (c->DataFile() != nullptr) c->CloseDataFile();

    const std::vector<std::string> names = TargetCollector::Files(c.DataDir());
    ASSERT_EQ(names.size(), 1u) << c.LogText();
    const std::string path = c.DataDir() + "/" + names[0];
    const CapturedRun lint = RunCaptured({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.substr(0, 2000);
    const std::string text = ReadFile(path);

    // The sleeper: its own record, its texts without the bytes XML cannot
    // hold, cut before the character the width would split.
    const auto process = FindElement(text, "AIPINFO", "AIP_0", std::to_string(sleeper.pid()));
    ASSERT_FALSE(process.empty()) << "no record of the hostile process";
    EXPECT_EQ(process.at("AIP_3"), "(s?leep)");
    EXPECT_EQ(process.at("AIP_27"), "x??[1m??" + std::string(1021 - head.size(), 'p'));
    EXPECT_EQ(process.at("AIP_30"), keptPath);

    // The socket's owner is the listener, not the pid its name shows.
    const auto socket = FindElement(text, "AISNINFO", "AISN_2", "127.0.0.1:" + port);
    ASSERT_FALSE(socket.empty()) << "no record of the listener\n" << c.LogText();
    EXPECT_NE(socket.at("AISN_5").find("pid=" + std::to_string(listener.pid()) + ","), std::string::npos)
        << socket.at("AISN_5");
    EXPECT_EQ(socket.at("AISN_7"), LocalLink("/proc/" + std::to_string(listener.pid()) + "/exe"));
    EXPECT_NE(socket.at("AISN_9").find(tag), std::string::npos) << socket.at("AISN_9");

    // One log call, one line: each starts with its time stamp.
    std::istringstream log(c.LogText());
    static const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*\r");
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    }
    EXPECT_GT(lines, 10);
}

INSTANTIATE_TEST_SUITE_P(Users, HostileMachineE2ETest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) { return LoginName(info.param); });

}  // namespace
