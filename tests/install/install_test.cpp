// `cmake --install` of this build into a temporary DESTDIR: the device layout
// under /etc/fieldgated, programs built for the machine the tests run on, the
// systemd unit enabled for boot, and a second install over the first that
// keeps the user's web files.

#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

using gw::test::TempDir;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

int Install(const std::string& destdir)
{
    const std::string command = "DESTDIR=" + Quoted(destdir) + " " + Quoted(CMAKE_PROGRAM) + " --install "
                                + Quoted(GATEWAY_BINARY_DIR) + " >" + Quoted(destdir + ".log") + " 2>&1";
    return std::system(command.c_str());
}

// The ELF machine field (e_machine, bytes 18-19): which processor a program is built for.
int ElfMachine(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char header[20] = {};
    file.read(header, sizeof header);
    if (!file || std::string(header + 1, 3) != "ELF")
        return -1;
    return static_cast<unsigned char>(header[18]) | static_cast<unsigned char>(header[19]) << 8;
}

bool IsExecutable(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

TEST(Install, PutsTheServiceIntoItsDirectoryBuiltForThisMachine)
{
    TempDir root;
    const std::string destdir = root.File("dest");
    ASSERT_EQ(Install(destdir), 0) << root.Read("dest.log");

    const std::string dir = destdir + "/etc/fieldgated/";
    const int machine = ElfMachine("/proc/self/exe");
    EXPECT_TRUE(IsExecutable(dir + "fieldgate"));
    EXPECT_EQ(ElfMachine(dir + "fieldgate"), machine);
    EXPECT_EQ(ElfMachine(dir + "libtagserve.so"), machine);
    EXPECT_TRUE(std::ifstream(dir + "web/index-7.html").good());
    EXPECT_TRUE(std::ifstream(dir + "web/css/style.css").good());
}

TEST(Install, OverAnInstalledDeviceReplacesTheProgramAndKeepsTheWebFiles)
{
    TempDir root;
    const std::string destdir = root.File("dest");
    ASSERT_EQ(Install(destdir), 0) << root.Read("dest.log");
    const std::string dir = destdir + "/etc/fieldgated/";
    std::ofstream(dir + "web/index-7.html") << "the user's page";
    std::ofstream(dir + "fieldgate") << "an older program";

    ASSERT_EQ(Install(destdir), 0) << root.Read("dest.log");

    std::ifstream page(dir + "web/index-7.html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(page), {}), "the user's page");
    EXPECT_EQ(ElfMachine(dir + "fieldgate"), ElfMachine("/proc/self/exe"));
}

// The output and exit status of a shell command line.
std::pair<std::string, int> Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {"", -1};
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    return {output, ::pclose(pipe)};
}

TEST(Install, EnablesAServiceUnitThatStartsTheInstalledProgram)
{
    TempDir root;
    const std::string destdir = root.File("dest");
    ASSERT_EQ(Install(destdir), 0) << root.Read("dest.log");

    const std::string units = destdir + "/etc/systemd/system/";
    std::ifstream file(units + "fieldgate.service");
    const std::string unit(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(unit.find("\nExecStart=/etc/fieldgated/fieldgate\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
    // Enabled as `systemctl enable` would: it starts at boot.
    const std::string wanted = units + "multi-user.target.wants/fieldgate.service";
    EXPECT_TRUE(std::filesystem::is_symlink(wanted));
    EXPECT_TRUE(std::filesystem::equivalent(wanted, units + "fieldgate.service"));

    // systemd's own check, on a copy that starts the program where this
    // install put it (systemd need not run here: it only reads the unit).
    if (Shell("command -v systemd-analyze").second != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup.sh installs it)";
    const std::string copy = root.File("fieldgate.service");
    std::ofstream(copy) << std::regex_replace(unit, std::regex("\nExecStart=/"), "\nExecStart=" + destdir + "/");
    const auto [complaints, status] = Shell("systemd-analyze verify --man=no " + Quoted(copy));
    EXPECT_EQ(status, 0) << complaints;
    EXPECT_EQ(complaints, "");
}

} // namespace
