// The README's set-up for an SSH user that is not root, as a site copies
// it: the test reads the sudoers text out of README.md when it runs, gives
// it to the target's user, and runs the initialisation and a cycle. sudo
// logs every command it is asked for; any one it refuses fails the test.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collector_fixture.h"
#include "util.h"

namespace {

using Lines = std::vector<std::string>;

std::string ReadmeText() { return ReadFile(FixturePath("../../README.md")); }

// The README's indented blocks (lines of four blanks), without the indent;
// a block's lines ending in a backslash are joined to the next as sudoers
// reads them.
std::vector<Lines> IndentedBlocks(const std::string& text, const std::string& from, const std::string& to) {
    std::vector<Lines> blocks;
    const size_t start = text.find(from);
    if (start == std::string::npos) return blocks;
    const size_t end = to.empty() ? text.size() : text.find(to, start);
    std::istringstream in(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, "    ") != 0 || line.find_first_not_of(' ') == std::string::npos) {
            inBlock = false;
            continue;
        }
        if (!inBlock) blocks.emplace_back();
        inBlock = true;
        // A block inside a list item is indented further.
        std::string body = line.substr(line.find_first_not_of(' '));
        if (!blocks.back().empty() && !blocks.back().back().empty() && blocks.back().back().back() == '\\') {
            blocks.back().back().pop_back();
            blocks.back().back() += body;
        } else {
            blocks.back().push_back(body);
        }
    }
    return blocks;
}

struct Target {
    std::string user;
    std::string securePath;  // the target's sudo secure_path
    // The path command -v gives on the target for a program name, "" when
    // it has none.
    std::string PathOf(const std::string& name) const {
        const CapturedRun run = RunCaptured({"/bin/sh", "-c", "PATH=$1 command -v \"$2\"", "sh", securePath, name});
        std::string path = run.out.substr(0, run.out.find('\n'));
        return run.exitCode == 0 && !path.empty() && path[0] == '/' ? path : std::string();
    }
    // A program path of the README's example, moved to where this target
    // keeps the program (the example is written for one distribution).
    std::string Local(const std::string& path) const {
        const std::string found = PathOf(path.substr(path.rfind('/') + 1));
        return found.empty() ? path : found;
    }
};

// The example's lines for the target: its user in place of the README's,
// its program paths where the target has them.
std::string ExampleForTarget(const Lines& lines, const Target& target) {
    static const std::regex program("(^|[ ,:])(/(usr/)?s?bin/[A-Za-z0-9_.+-]+)");
    static const std::regex user("^(Defaults:)?[a-z_][a-z0-9_-]*( |$)");
    std::string text;
    for (const std::string& line : lines) {
        std::string out =
            std::regex_replace(line, user, "$1" + target.user + "$2", std::regex_constants::format_first_only);
        std::string mapped;
        std::sregex_iterator it(out.begin(), out.end(), program), end;
        size_t last = 0;
        for (; it != end; ++it) {
            mapped += out.substr(last, static_cast<size_t>(it->position(2)) - last) + target.Local((*it)[2].str());
            last = static_cast<size_t>(it->position(2) + it->length(2));
        }
        text += mapped + out.substr(last) + "\n";
    }
    return text;
}

// The README's command lists as one rule: "<tool>" is the target's path of
// the tool, a bare program name its secure_path's, "<pid>" any process id,
// "<dir>" the folder the README names for it.
std::string CommandListForTarget(const std::vector<Lines>& blocks, const Target& target) {
    std::string rule;
    for (const Lines& block : blocks) {
        for (const std::string& line : block) {
            const std::vector<std::string> words = Split(line, ' ');
            if (words.empty() || words[0].empty()) continue;
            std::string command;
            for (size_t i = 0; i < words.size(); ++i) {
                std::string word = words[i];
                if (word == "<pid>") {
                    word = "[0-9]*";
                } else if (word == "<dir>/log/errorlog") {
                    word = "/var/opt/mssql/log/errorlog";
                } else if (word.size() > 2 && word.front() == '<' && word.back() == '>') {
                    word = target.Local("/usr/sbin/" + word.substr(1, word.size() - 2));
                } else if (i == 0) {
                    word = target.Local("/usr/bin/" + word);
                } else if (word.find("/<pid>/") != std::string::npos) {
                    word.replace(word.find("<pid>"), 5, "[0-9]*");
                }
                size_t comma = 0;
                while ((comma = word.find(',', comma)) != std::string::npos) {
                    word.insert(comma, "\\");
                    comma += 2;
                }
                command += (i == 0 ? "" : " ") + word;
            }
            if (words.size() == 1) command += " \"\"";
            rule += (rule.empty() ? "" : ", ") + command;
        }
    }
    return "Defaults:" + target.user + " !requiretty\n" + target.user + " ALL=(root) NOPASSWD: " + rule + "\n";
}

// What sudo refused: the log entries of the user that name a reason before
// the terminal and folder ("command not allowed", "a password is
// required"); an allowed command's entry starts with them.
Lines Refusals(const std::string& log, const std::string& user) {
    Lines refused;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t command = line.find("COMMAND=");
        if (command == std::string::npos) continue;
        // A program sudo did not find on the machine (a tool it lacks, run
        // by its bare name) is not one that sudoers refused.
        if (line.compare(command + 8, 1, "/") != 0) continue;
        const bool allowed = line.find(" : " + user + " : TTY=") != std::string::npos ||
                             line.find(" : " + user + " : PWD=") != std::string::npos;
        if (!allowed) refused.push_back(line);
    }
    return refused;
}

struct SudoersCase {
    const char* name;
    bool commandList;  // the command lists, else the example sudoers file
};

class ReadmeSudoersE2ETest : public TargetSuite, public ::testing::WithParamInterface<SudoersCase> {
protected:
    // Gives the target's user exactly rules (and the machine's own
    // Defaults: secure_path), with every sudo decision logged to sudoLog.
    void InstallSudoers(const std::string& rules, const std::string& sudoLog) {
        const std::string pid = target_->Get("SSHD_PID");
        const CapturedRun current = RunCaptured({"nsenter", "-t", pid, "-m", "cat", "/etc/sudoers.d/la-test-target"});
        ASSERT_EQ(current.exitCode, 0) << current.err;
        std::string defaults;
        std::istringstream in(current.out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Defaults secure_path=", 0) == 0) defaults += line + "\n";
        }
        ASSERT_FALSE(defaults.empty()) << current.out;
        const std::string text = defaults + "Defaults logfile=\"" + sudoLog + "\", loglinelen=0, !syslog\n" + rules;
        const std::string staged = dir_.path + "/sudoers";
        {
            std::ofstream out(staged);
            out << text;
        }
        const CapturedRun check = RunCaptured({"visudo", "-cf", staged});
        ASSERT_EQ(check.exitCode, 0) << check.out << check.err << text;
        const CapturedRun install = RunCaptured({"nsenter", "-t", pid, "-m", "install", "-o", "root", "-g", "root",
                                                 "-m", "440", staged, "/etc/sudoers.d/la-test-target"});
        ASSERT_EQ(install.exitCode, 0) << install.err;
    }
    TempDir dir_;
};

TEST_P(ReadmeSudoersE2ETest, TheInitialisationAndACycleRunOnlyWhatItAllows) {
    const std::string readme = ReadmeText();
    ASSERT_FALSE(readme.empty());
    const CapturedRun securePath =
        RunCaptured({"nsenter", "-t", target_->Get("SSHD_PID"), "-m", "sed", "-n",
                     "s/^Defaults secure_path=\"\\(.*\\)\"$/\\1/p", "/etc/sudoers.d/la-test-target"});
    Target target{target_->Get("USER"), securePath.out.substr(0, securePath.out.find('\n'))};
    ASSERT_FALSE(target.securePath.empty()) << securePath.err;

    // The process sample's fast form, whose line the README gives apart.
    const std::vector<Lines> sampleBlocks =
        IndentedBlocks(readme, "## The process sample: which form runs when", "## Sudo for an SSH user");
    std::string fastForm;
    for (const Lines& block : sampleBlocks) {
        if (block.size() == 1 && block[0].find("NOPASSWD:") != std::string::npos &&
            block[0].find("bash") != std::string::npos) {
            fastForm = ExampleForTarget(block, target);
        }
    }
    ASSERT_FALSE(fastForm.empty()) << "no sudoers line for the fast form in README.md";

    std::string rules;
    if (GetParam().commandList) {
        const std::vector<Lines> lists =
            IndentedBlocks(readme, "## Sudo for an SSH user that is not root", "A sudoers file for user");
        ASSERT_GE(lists.size(), 5u);
        rules = CommandListForTarget(lists, target);
    } else {
        const std::vector<Lines> blocks = IndentedBlocks(readme, "A sudoers file for user", "### The process sample");
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(blocks[0][0].rfind("Defaults:", 0), 0u) << blocks[0][0];
        rules = ExampleForTarget(blocks[0], target);
    }
    const std::string sudoLog = dir_.path + "/sudo.log";
    ASSERT_NO_FATAL_FAILURE(InstallSudoers(rules + fastForm, sudoLog));

    TargetCollector c(*target_, Login::Unprivileged);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    if (c->DataFile() != nullptr) c->CloseDataFile();

    const std::string log = ReadFile(sudoLog);
    // The cycle went through sudo, the namespace listing among its runs.
    EXPECT_NE(log.find("COMMAND=" + target.Local("/usr/bin/lsns") + " -t net -r -n -o ns,pid"), std::string::npos)
        << log;
    EXPECT_NE(log.find("COMMAND=" + target.Local("/usr/bin/ss") + " -atnp"), std::string::npos) << log;
    const Lines refused = Refusals(log, target.user);
    // Each refused command once, its numbers left out (one per process).
    std::set<std::string> kinds;
    for (const std::string& line : refused) {
        kinds.insert(
            std::regex_replace(line.substr(line.find(" : " + target.user + " : ")), std::regex("[0-9]+"), "N"));
    }
    std::string listed;
    for (const std::string& kind : kinds) listed += kind + "\n";
    EXPECT_TRUE(refused.empty()) << refused.size() << " refused:\n" << listed << "sudoers:\n" << rules << fastForm;

    // The check sees a refusal: a command the README leaves out, run the
    // same way, is one.
    c.Runner().BeginCall();
    c.Runner().RunWords({"sudo", target.Local("/usr/bin/lsns"), "-t", "net", "-r", "-n", "-o", "ns,pid,uid"}, 20);
    const Lines after = Refusals(ReadFile(sudoLog), target.user);
    ASSERT_EQ(after.size(), refused.size() + 1);
    EXPECT_NE(after.back().find("-o ns,pid,uid"), std::string::npos) << after.back();
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeSudoersE2ETest,
                         ::testing::Values(SudoersCase{"ExampleFile", false}, SudoersCase{"CommandLists", true}),
                         [](const ::testing::TestParamInfo<SudoersCase>& info) { return info.param.name; });

}  // namespace
