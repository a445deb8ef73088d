// The systemd unit installed with fieldgate (cmake/fieldgate.service) against
// what the program does when it is started that way: its first process ends
// once the service has detached, two processes go on in different sessions,
// an upload of "cnf.ini" replaces both through the watcher, and only a stop
// of every process ends it for good. systemd need not run here: the unit's
// settings are read, the program's behaviour is watched.

#include "daemon/fieldgatehome.h"
#include "fieldgate_rig.h"
#include "testkit/time_scale.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace gw::test {
namespace {

// The settings of the unit's [Service] section (comments and blank lines left out).
std::map<std::string, std::string> ServiceSettings()
{
    std::ifstream file(std::string(GATEWAY_SOURCE_DIR) + "/cmake/fieldgate.service");
    std::map<std::string, std::string> settings;
    std::string section;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[')
            section = line;
        else if (const auto equals = line.find('='); section == "[Service]" && equals != std::string::npos)
            settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

bool PageAnswers(int port)
{
    const auto answer = Request(port, "GET", "/");
    return answer && answer->status == 200;
}

TEST(FieldgateProgram, ServiceUnitFitsHowTheProgramStartsRestartsAndStops)
{
    std::map<std::string, std::string> unit = ServiceSettings();
    EXPECT_EQ(unit["ExecStart"], std::string(DefaultServiceDir) + DefaultProgramName);

    // Type=forking: systemd's start is done when the first process ends with
    // status 0, which it does once the service has detached (else Start throws).
    EXPECT_EQ(unit["Type"], "forking");
    FieldgateRig rig;
    const int port = FreePort();
    rig.Home().Write("cnf.ini", FieldgateRig::CnfIni(port, "pw"));
    rig.Start();
    const FieldgateInstances first = rig.WaitInstances();
    ASSERT_NE(first.service, 0) << "no service with its watcher";

    // Two processes go on, in different sessions: a stop must end every
    // process of the unit, not one process or one process group.
    EXPECT_NE(::getsid(first.service), ::getsid(first.watcher));
    EXPECT_EQ(unit["KillMode"], "control-group");

    // An upload of "cnf.ini": the service ends with status 0 and the watcher
    // becomes the service, with a new watcher; neither process of the start
    // is left. A main process systemd tracked would have ended as if the
    // unit had, so it tracks none (and guesses none), and its restart
    // (Restart=always) comes only once no process of the unit is left.
    ASSERT_TRUE(Eventually([&] { return PageAnswers(port); })) << "no page on port " << port;
    const int newPort = FreePort();
    const auto upload = Request(port, "POST", "/cnf.ini", "pw", FieldgateRig::CnfIni(newPort, "pw"));
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200);
    const int status = rig.WaitExit(first.service, std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const FieldgateInstances second = rig.WaitInstances();
    ASSERT_NE(second.service, 0) << "the watcher did not take over";
    EXPECT_EQ(rig.WaitExit(first.watcher, std::chrono::seconds(60)), 0);
    EXPECT_NE(second.service, first.service);
    EXPECT_NE(second.watcher, first.watcher);
    EXPECT_EQ(unit["GuessMainPID"], "no");
    EXPECT_EQ(unit.count("PIDFile"), 0u);
    EXPECT_EQ(unit["Restart"], "always");

    // The stop: SIGTERM to every process of the unit at once ends them all,
    // and nothing of the program starts again.
    ASSERT_TRUE(Eventually([&] { return PageAnswers(newPort); })) << "no page on port " << newPort;
    for (const pid_t pid : rig.Running())
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return rig.Running().empty(); }));
}

} // namespace
} // namespace gw::test
