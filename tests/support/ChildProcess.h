// A program the test runs in the background: its own process group, its
// output in a file, ended with its whole group when the object goes (also
// when the test fails) and with the test program if that dies first.
#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, std::string outFile)
        : m_out(std::move(outFile))
    {
        // The program also ends when the test program dies without running
        // the destructor (a crash). The signal follows the thread that
        // forks, so only a fork from the main thread asks for it.
        const pid_t parent = ::getpid();
        const bool fromMainThread = parent == static_cast<pid_t>(::syscall(SYS_gettid));
        // Emptied before the constructor returns: output() never shows what
        // an earlier program left in the same file.
        const int fd = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (fromMainThread && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent))
                ::_exit(127);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setpgid(0, 0);
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~Child() { kill(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    std::string output() const { return readFile(m_out); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return waitUntil([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // True once the output holds a line equal to `line` (a line printed
    // earlier counts too).
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return waitUntil([&] { return hasLine(output(), line); }, limit);
    }
    // The next whole line of output after the ones this call returned
    // before; "" when none comes within `limit`.
    std::string readLine(std::chrono::milliseconds limit)
    {
        std::string line;
        waitUntil(
            [&] {
                const std::string out = output();
                const size_t end = out.find('\n', m_readAt);
                if (end == std::string::npos)
                    return false;
                line = out.substr(m_readAt, end - m_readAt);
                m_readAt = end + 1;
                return true;
            },
            limit);
        return line;
    }
    // The exit code (-signal when a signal ended it), or -1 when it did not
    // end within `limit`.
    int waitExit(std::chrono::milliseconds limit)
    {
        waitUntil([&] { return !running(); }, limit, std::chrono::milliseconds(20));
        return m_pid > 0 ? -1 : m_status;
    }
    // False once the program has ended (its exit code is then kept).
    bool running()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        return m_pid > 0;
    }
    void signal(int sig) const
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    // Stops the program and returns once every one of its threads is
    // stopped. kill() returns before that: the thread that takes SIGSTOP
    // stops the others, and until then they may go on serving a request.
    bool stopAll(std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        signal(SIGSTOP);
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        return m_pid > 0 && waitUntil([&] {
                   DIR* folder = ::opendir(tasks.c_str());
                   if (!folder)
                       return false;
                   bool allStopped = true;
                   while (const dirent* entry = ::readdir(folder)) {
                       if (entry->d_name[0] == '.')
                           continue;
                       // The state follows the command name's closing parenthesis.
                       const std::string stat = readFile(tasks + "/" + entry->d_name + "/stat");
                       const size_t close = stat.rfind(')');
                       if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
                           allStopped = false;
                   }
                   ::closedir(folder);
                   return allStopped;
               }, limit);
    }
    // Asks the program's group to end (SIGTERM) and kills it when it is
    // still there after `grace`.
    void stop(std::chrono::milliseconds grace)
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        waitUntil([&] { return !running(); }, grace, std::chrono::milliseconds(20));
        kill(SIGKILL);
    }
    void kill(int sig)
    {
        if (m_pid > 0) {
            ::kill(-m_pid, sig);
            ::kill(m_pid, sig);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    static bool hasLine(const std::string& text, const std::string& line)
    {
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            const size_t end = at + line.size();
            if ((at == 0 || text[at - 1] == '\n') && end < text.size() && text[end] == '\n')
                return true;
        }
        return false;
    }

    std::string m_out;
    size_t m_readAt = 0;
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace testsupport
