/*
 * Starts a program with three pipes as its standard streams, then feeds and drains them from a
 * single poll loop, so a child that writes much before it has read its input does not deadlock
 * with the caller. One deadline covers that loop and the wait for the child's end after it. What
 * the child wrote and how it ended gather in one RunResult, whose exit code stays -1 when no
 * status was obtained.
 */
#include "tests/support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

void setNonBlocking(int fd)
{
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult result;
    if (argv.empty())
        return result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of the children: one that inherited in[1] would hold its
    // own input open and never see its end. The copies dup2 makes as 0, 1 and 2 lose the flag and
    // stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Removals come before additions, so a name in both unsetEnv and env ends up set.
    for (const auto& name : options.unsetEnv)
        env.erase(name);
    for (const auto& kv : options.env)
        env[kv.first] = kv.second;
    std::vector<std::string> envStrings;
    for (const auto& kv : env)
        envStrings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings is complete, since a growing vector moves its
    // strings.
    for (auto& s : envStrings)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    // posix_spawn starts the program without copying the test's address
    // space, as fork would: a test with Qt and threads spawns its thousands
    // of helpers (ip, openssl, python3) at a fraction of fork's cost.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    // The error number is the return value here, not errno.
    const int spawnError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // As a shell says of a program it cannot run.
        result.exitCode = 127;
        result.err = argv[0] + ": " + std::strerror(spawnError) + "\n";
        return result;
    }
    // The child's ends must be closed here too: a read of out[0] or err[0] reports the end only
    // when no process holds the write end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    setNonBlocking(in[1]);
    setNonBlocking(out[0]);
    setNonBlocking(err[0]);

    size_t written = 0;
    // Without input the pipe closes at once, so a child that reads sees an immediate end.
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int count = 0;
        if (outOpen)
            fds[count++] = {out[0], POLLIN, 0};
        if (errOpen)
            fds[count++] = {err[0], POLLIN, 0};
        if (in[1] >= 0)
            fds[count++] = {in[1], POLLOUT, 0};
        // Waits for the time left but at most a second a round: 250 ms left waits 250, 30000 left
        // waits 1000.
        const int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            // A hang-up sets revents although it was not asked for, and the read below then
            // returns 0. After an interrupted poll the zeros set above remain, and the round does
            // nothing.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in[1]) {
                // A pipe may take only part: if 65536 of 100000 bytes go first, the next write
                // offers the remaining 34464.
                const ssize_t n = write(in[1], options.input.data() + written, options.input.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN) {
                    close(in[1]);
                    in[1] = -1;
                } else if (written == options.input.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (fds[i].fd == out[0])
                    outOpen = false;
                else
                    errOpen = false;
            }
        }
    }
    // Still open when the child closed both outputs before it took all its input.
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);

    int status = 0;
    // Bounded: after the pipes closed the child is ending; a child that closed
    // its pipes but keeps running is killed at the deadline.
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return result;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            // Not reaped yet, so the pid still names this child, even if the loop above killed it
            // already. SIGKILL cannot be caught, so the blocking wait ends.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    // An exit with 3 gives 3, a death by SIGKILL gives -9.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = -WTERMSIG(status);
    return result;
}

} // namespace testsupport
