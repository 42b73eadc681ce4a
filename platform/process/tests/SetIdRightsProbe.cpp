// A program of the build as it is installed set-group-ID and run by a plain
// user. It prints, one line each, the file-system gid of
//   start:  its main thread when its first constructor runs;
//   thread: a thread it started;
//   scope:  its main thread in a GroupFileRights scope, with a second
//           thread's meanwhile and whether the group's file (argv[1]) opened;
//   after:  its main thread once the scope ended, and whether the file
//           opened then;
// and its effective gid (effective).
#include "platform/process/SetIdProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The calling thread's file-system gid, from its status (-1 unread).
long fileSystemGid()
{
    const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[8192];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char* line = std::strstr(text, "\nGid:");
    unsigned real = 0, effective = 0, saved = 0, files = 0;
    if (!line || std::sscanf(line + 1, "Gid: %u %u %u %u", &real, &effective, &saved, &files) != 4)
        return -1;
    return files;
}

long atStart = -1;

__attribute__((constructor(101))) void recordAtStart()
{
    atStart = fileSystemGid();
}

const char* opens(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "no";
    ::close(fd);
    return "yes";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::printf("start %ld\n", atStart);
    long ofThread = -1;
    std::thread([&] { ofThread = fileSystemGid(); }).join();
    std::printf("thread %ld\n", ofThread);

    // A second thread looks while the main thread holds the group's rights.
    std::mutex mutex;
    std::condition_variable changed;
    bool inScope = false;
    bool looked = false;
    long other = -1;
    std::thread second([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inScope; });
        other = fileSystemGid();
        looked = true;
        changed.notify_all();
    });
    {
        OM::GroupFileRights group;
        const long inside = fileSystemGid();
        const char* opened = opens(argv[1]);
        std::unique_lock<std::mutex> lock(mutex);
        inScope = true;
        changed.notify_all();
        changed.wait(lock, [&] { return looked; });
        std::printf("scope %ld other %ld open %s ok %d\n", inside, other, opened, group.ok() ? 1 : 0);
    }
    second.join();
    std::printf("after %ld open %s\n", fileSystemGid(), opens(argv[1]));
    std::printf("effective %u\n", static_cast<unsigned>(::getegid()));
    return 0;
}
