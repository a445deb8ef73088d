/*
 * Tests for `SplitOutputLines` and for `call_external_prog` and `call_external_prog_argv`: line
 * splitting, stdout collection, exit statuses, argument passing, process naming for pgrep and
 * concurrent use. Each test seeds the output list with an old line, so it shows that a call
 * replaces the list rather than appending. Commands run through `sh`, so statuses follow the
 * shell's rules: 127 for a missing command, 126 for a file that cannot be run, and 128 plus the
 * signal number for a killed shell.
 */
#include "daemon/extprog.h"

#include "named_child.h"
#include "support/emulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace gw::test {
namespace {

using Lines = TStringList;

// Each of "\r\n", "\r" and "\n" ends one line, and a final terminator adds no empty line. In
// "a\n\rb", the "\n" ends "a" and the "\r" ends an empty line. In "a\r\r\nb\r", the lone "\r" ends
// "a" and the "\r\n" ends an empty line.
TEST(SplitOutputLines, EndsLinesAtCrLfAndCrLf)
{
    struct Case {
        const char* text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb\r", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        Lines lines = {"old"};
        SplitOutputLines(c.text, lines);
        EXPECT_EQ(lines, c.lines) << "text: " << c.text;
    }
}

TEST(CallExternalProg, CollectsStdoutOfAShellCommandLine)
{
    struct Case {
        const char* command;
        Lines lines;
    };
    const Case cases[] = {
        {"printf 'a\\r\\nb\\rc\\nd'", {"a", "b", "c", "d"}},
        {"printf 'one\\n\\nthree\\n'", {"one", "", "three"}},
        {"echo out; echo err >&2", {"out"}}, // stderr is not collected
        {"cat", {}},                         // stdin is at its end at once
        {"true", {}},                        // nothing printed: no old line stays
        {"no-such-command-fgw", {}},         // the shell's complaint goes nowhere
    };
    for (const Case& c : cases) {
        Lines lines = {"from an earlier call"};
        call_external_prog(std::string(c.command), lines);
        EXPECT_EQ(lines, c.lines) << "command: " << c.command;
    }
}

// In `seq` output, index 2047 holds "2048". The second command makes a single 5000-byte line with
// no terminator, which must come back whole.
TEST(CallExternalProg, CollectsOutputLongerThanOneRead)
{
    Lines lines;
    EXPECT_EQ(call_external_prog(std::string("seq 1 3000"), lines), 0);
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines[2047], "2048");
    EXPECT_EQ(lines.back(), "3000");

    EXPECT_EQ(call_external_prog(std::string("head -c 5000 /dev/zero | tr '\\0' x"), lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(5000, 'x'));
}

TEST(CallExternalProg, ReturnsTheExitStatus)
{
    Lines lines;
    EXPECT_EQ(call_external_prog(std::string("exit 3"), lines), 3);
    EXPECT_EQ(call_external_prog(std::string("no-such-command-fgw"), lines), 127);
    // The shell kills itself with signal 9, which is reported as 128 + 9 = 137.
    EXPECT_EQ(call_external_prog(std::string("kill -9 $$"), lines), 128 + 9);
    EXPECT_EQ(call_external_prog_argv(std::vector<std::string>{"sh", "-c", "exit 4"}, lines), 4);
}

// An empty command line, an empty vector and an empty program name each return -1 and leave the
// list as it was.
TEST(CallExternalProg, EmptyCommandRunsNothingAndKeepsTheList)
{
    Lines lines = {"kept"};
    EXPECT_EQ(call_external_prog(std::string(), lines), -1);
    EXPECT_EQ(call_external_prog_argv(std::vector<std::string>{}, lines), -1);
    EXPECT_EQ(call_external_prog_argv(std::vector<std::string>{""}, lines), -1);
    EXPECT_EQ(lines, Lines{"kept"});
}

TEST(CallExternalProg, ArgumentVectorReachesTheProgramUntouched)
{
    Lines lines;
    // The vector bypasses any shell, so spaces, ";", "$HOME" and backquotes print literally, one
    // per line.
    EXPECT_EQ(call_external_prog_argv(std::vector<std::string>{"printf", "%s\\n", "a b;c", "$HOME", "`id`"}, lines), 0);
    EXPECT_EQ(lines, (Lines{"a b;c", "$HOME", "`id`"}));
}

TEST(CallExternalProg, MissingProgramGivesTheShellsStatusAndNoLines)
{
    Lines lines = {"old"};
    EXPECT_EQ(call_external_prog_argv(std::vector<std::string>{"no-such-program-fgw", "x"}, lines), 127);
    EXPECT_TRUE(lines.empty());
    // `/etc/passwd` exists but cannot be run, so the status is 126; the check is skipped under
    // emulation.
    SKIP_UNDER_EMULATION_WHERE_SPAWN_HIDES_EXEC_FAILURES();
    EXPECT_EQ(call_external_prog_argv(std::vector<std::string>{"/etc/passwd"}, lines), 126);
}

// The children the pgrep tests look for carry their name from the start,
// though posix_spawn may return before they run their program (qemu-user).
TEST(CallExternalProg, NamedChildrenCarryTheirNameOnceMade)
{
    TempDir dir;
    const std::string name = UniqueName("fgn");
    // Twenty rounds are run, because the name must be in `/proc/<pid>/comm` as soon as each child
    // exists, not only eventually.
    for (int i = 0; i < 20; ++i) {
        NamedChild child(dir, name);
        std::ifstream comm("/proc/" + child.PidText() + "/comm");
        std::string carried;
        std::getline(comm, carried);
        ASSERT_EQ(carried, name) << "child " << i;
    }
}

TEST(CallExternalProg, PgrepListsTheProcessesOfAName)
{
    TempDir dir;
    const std::string name = UniqueName("fgp");
    NamedChild first(dir, name);
    NamedChild second(dir, name);

    Lines lines;
    call_external_prog("pgrep " + name, lines);
    // pgrep gives no order, so both lists are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    Lines expected = {first.PidText(), second.PidText()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(CallExternalProg, SeveralThreadsRunAtOnce)
{
    constexpr int Threads = 4;
    constexpr int Calls = 20;
    // Each thread counts its own mismatches in its own slot, so no counter is shared between
    // threads; a call fails the count if it returns nonzero or if its lines are not exactly its
    // own text.
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < Calls; ++i) {
                const std::string text = std::to_string(t) + "-" + std::to_string(i);
                Lines lines;
                if (call_external_prog_argv(std::vector<std::string>{"echo", text}, lines) != 0 || lines != Lines{text})
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
}

} // namespace
} // namespace gw::test
