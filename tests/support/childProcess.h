// A program run from a test or a benchmark as a child process, its standard
// output (and, when asked, its standard error) in files; stopped (SIGTERM,
// then SIGKILL) when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dorvane::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (running()) stop(5000);
    }
    // Starts the program with the arguments; `environment` entries replace
    // or add to this process's environment. Standard input is /dev/null;
    // an empty errorFile leaves standard error to this process's.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& outputFile,
               const std::string& errorFile = {}) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& mine : environment)
                if (mine.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ended_ = result != 0;
        if (ended_) pid_ = -1;
        return result == 0;
    }
    bool running() {
        poll();
        return !ended_;
    }
    // The exit status once ended: the exit code, or -1 after a signal.
    int status() const { return status_; }
    // Waits for the end; -1 when it did not end in time or ended by a signal.
    int wait(double limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(limitMs);
        while (running()) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status_;
    }
    void signal(int number) {
        if (running()) ::kill(pid_, number);
    }
    // Asks the program to stop and waits for it; -1 when it had to be killed.
    int stop(double limitMs = 30000) {
        signal(SIGTERM);
        const int s = wait(limitMs);
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(5000);
            return -1;
        }
        return s;
    }
    // Waits up to limitMs for the program to end by itself; stops it when it
    // does not. Its exit status, or -1 when it had to be stopped.
    int finish(double limitMs) {
        const int s = wait(limitMs);
        if (running()) {
            stop();
            return -1;
        }
        return s;
    }
    pid_t pid() const { return pid_; }

private:
    void poll() {
        if (ended_) return;
        int s = 0;
        if (::waitpid(pid_, &s, WNOHANG) == pid_) {
            ended_ = true;
            status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        }
    }
    pid_t pid_ = -1;
    bool ended_ = true;
    int status_ = -1;
};

}  // namespace dorvane::test
