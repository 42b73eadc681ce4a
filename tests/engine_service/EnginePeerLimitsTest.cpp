// What a local user knocking on the engine's service costs it: thousands of
// connections from an unsigned process are each refused, cost the log a
// bounded amount, and leave the engine serving signed clients.
#include "tests/engine_service/EngineServiceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

uintmax_t folderBytes(const std::string& folder)
{
    uintmax_t total = 0;
    std::error_code ec;
    // The helper's own log folder lies inside (readable by root only).
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        const uintmax_t size = fs::is_regular_file(entry.path(), ec) ? fs::file_size(entry.path(), ec) : 0;
        total += ec ? 0 : size;
    }
    return total;
}

// Connects to the socket and waits (at most 10 s) for the other side to
// close the connection; true when it did.
bool refused(const std::string& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        char byte;
        closed = ::recv(fd, &byte, 1, 0) == 0;
    }
    ::close(fd);
    return closed;
}

using EnginePeerLimitsTest = EngineFixture;

TEST_F(EnginePeerLimitsTest, ThousandsOfRefusedConnectionsCostTheLogABoundedAmount)
{
    startHelper();
    startEngine();
    ASSERT_TRUE(request(R"({"get_status":{},"sentFromUserId":"0"})"));
    const std::string logFolder = m_root.file("var/log/ombrix");
    const uintmax_t before = folderBytes(logFolder);
    ASSERT_GT(before, 0u) << "the engine writes no log in " << logFolder;

    // Several knockers at once, as many as one user may keep waiting for a
    // check, so that every connection reaches the signature check.
    const std::string socket = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
    constexpr int kKnockers = 8;
    constexpr int kEach = 375;
    std::atomic<int> closed{0};
    std::vector<std::thread> knockers;
    for (int k = 0; k < kKnockers; ++k) {
        knockers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                closed += refused(socket) ? 1 : 0;
        });
    }
    for (auto& t : knockers)
        t.join();
    EXPECT_EQ(closed.load(), kKnockers * kEach);

    // The engine still serves a signed client.
    EXPECT_TRUE(request(R"({"get_status":{},"sentFromUserId":"0"})"));
    const uintmax_t after = folderBytes(logFolder);
    EXPECT_LE(after - before, 64u * 1024u) << "the log grew by " << (after - before) << " bytes";
    const std::string log = [&] {
        std::string all;
        for (const auto& entry : fs::directory_iterator(logFolder))
            all += readFile(entry.path().string());
        return all;
    }();
    EXPECT_NE(log.find("connection refused on"), std::string::npos) << "refusals are not logged at all";
    for (const auto& entry : fs::directory_iterator(logFolder)) {
        if (entry.is_regular_file()) {
            EXPECT_LE(entry.file_size(), 4u * 1024u * 1024u + 4096u) << entry.path();
        }
    }
}

} // namespace
