#pragma once
// A sleeping child process with a name no other process has: a copy of
// /bin/sleep under that name in a temporary directory. pgrep then finds this
// test's own processes only. The child is ended (by its pid) and reaped when
// the object goes.

#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace gw::test {

// A name of at most 15 characters unique to this test process.
inline std::string UniqueName(const std::string& prefix) { return prefix + std::to_string(::getpid()); }

class NamedChild {
public:
    NamedChild(const TempDir& dir, const std::string& name)
    {
        const std::filesystem::path program = dir.File(name);
        if (!std::filesystem::exists(program))
            std::filesystem::copy_file("/bin/sleep", program);
        std::string path = program.string();
        std::string seconds = "600";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start " + path);
        WaitForName(name.substr(0, MaxProcessName));
    }
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;
    ~NamedChild()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t Pid() const { return pid_; }
    std::string PidText() const { return std::to_string(pid_); }

private:
    static constexpr std::size_t MaxProcessName = 15; // the kernel's limit of a process name

    std::string Name() const
    {
        std::ifstream file("/proc/" + PidText() + "/comm");
        std::string name;
        std::getline(file, name);
        return name;
    }

    void WaitForName(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
        while (Name() != name) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                throw std::runtime_error("the child " + PidText() + " never took the name " + name);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    pid_t pid_ = -1;
};

} // namespace gw::test
