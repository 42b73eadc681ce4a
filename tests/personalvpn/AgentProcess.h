// One omvpn-ikeagent process for a test: started with its output on a pipe,
// followed line by line, and killed and reaped however the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <string>
#include <vector>

class AgentProcess {
public:
    AgentProcess(const std::string& program, const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            alarm(120);  // never outlive a test that lost track of it
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~AgentProcess()
    {
        kill(SIGKILL);
        if (m_out >= 0)
            close(m_out);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits (bounded) until an output line contains `text`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (count(text, 0) > m_consumed[text]) {
                ++m_consumed[text];
                return true;
            }
            if (!readSome(deadline))
                return false;
        }
    }
    // How many lines so far contain `text`, after reading what is there now.
    size_t count(const std::string& text) { return count(text, 1); }

    // Exit code once the process has ended on its own (bounded), else -1.
    int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
    }

    void signal(int sig)
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    // Stops the process and waits (bounded) until every one of its threads
    // has stopped: a stop signal reaches the threads one after another, so
    // right after kill() another thread may still read and answer.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WUNTRACED | WNOHANG);
            if (r == m_pid && WIFSTOPPED(status))
                return true;
            if (r == m_pid) {  // ended instead, and now reaped
                m_pid = -1;
                return false;
            }
            usleep(1000);
        }
        return false;
    }
    void kill(int sig = SIGKILL)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, sig);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    size_t count(const std::string& text, int drainMs)
    {
        if (drainMs) {
            // One read takes one chunk; take everything the pipe holds.
            if (readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs)))
                while (readSome(std::chrono::steady_clock::now())) {
                }
        }
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_out, POLLIN, 0};
        if (m_out < 0 || poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = read(m_out, chunk, sizeof(chunk));
        if (n <= 0)
            return false;
        m_partial.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, nl));
            m_partial.erase(0, nl + 1);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::map<std::string, size_t> m_consumed;
};
