// The root step of the helper's installation against the owner of the
// bundled helper, who may rewrite the file while the step works on it: the
// step reads the file through a gate (fanotify permission events) that lets
// the owner rewrite it just before a chosen read. Whatever read that is, the
// installed helper is never the rewritten file: it is the file that was
// judged, or nothing is installed. Run directly (the test is root) in a
// temporary root prefix; without a job supervisor there the step's last
// action, loading the job, fails, which changes nothing of what it copied.
#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kHelperName = "omvpn-service-helper";

// Holds every read of one file until this object has answered it; before
// letting the `nth` read through it runs `before`. Reads of this process are
// let through at once.
class ReadGate {
public:
    ReadGate(const std::string& path, int nth, std::function<void()> before)
        : m_nth(nth), m_before(std::move(before))
    {
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        m_ok = m_fd >= 0 && ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) == 0;
        if (m_ok)
            m_thread = std::thread([this] { answer(); });
    }
    ~ReadGate()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd); // answers anything still held
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    bool ok() const { return m_ok; }
    int reads() const { return m_reads; }

private:
    void answer()
    {
        while (!m_stop) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->pid != ::getpid() && ++m_reads == m_nth)
                    m_before();
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(m_fd, &allow, sizeof allow);
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    int m_fd = -1;
    bool m_ok = false;
    const int m_nth;
    std::function<void()> m_before;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reads{0};
    std::thread m_thread;
};

class HelperToolRootStepTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the root step runs as root";
        const std::string bundle = m_root.file("opt/ombrix/Tavelo.app/Contents/Library/LaunchServices");
        ASSERT_EQ(std::system(("mkdir -p '" + bundle + "' '" + m_root.file("usr/libexec/ombrix") + "'").c_str()), 0);
        // A small signed file stands for the helper: one read takes it whole.
        m_bundled = bundle + "/" + kHelperName;
        m_original = "#!/bin/sh\nexec sleep 600\n" + std::string(2000, '#') + "\n";
        m_rewritten = m_original;
        m_rewritten.replace(0, 27, "#!/bin/sh\nexec id -u      \n");
        ASSERT_EQ(m_rewritten.size(), m_original.size());
        ASSERT_TRUE(testsupport::writeFile(m_bundled, m_original));
        ASSERT_EQ(testsupport::run({OMTEST_CMAKE, "-DOPENSSL=" OMTEST_OPENSSL, "-DFILE=" + m_bundled,
                                    "-DIDENTIFIER=omvpn-service-helper", "-DVERSION=1.0.0.0",
                                    "-DKEY=" OMTEST_SIGNER_KEY, "-DCERT=" OMTEST_SIGNER_CERT, "-P",
                                    OMTEST_SIGN_SCRIPT})
                      .exitCode,
                  0);
    }
    std::string installed() const { return m_root.file(std::string("usr/libexec/ombrix/") + kHelperName); }

    testsupport::TempRoot m_root;
    std::string m_bundled, m_original, m_rewritten;
};

TEST_P(HelperToolRootStepTest, TheInstalledHelperIsTheFileThatWasJudged)
{
    // The owner's handle on the file, opened before the gate.
    const int owner = ::open(m_bundled.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(owner, 0);
    testsupport::RunResult ran;
    int reads = 0;
    {
        ReadGate gate(m_bundled, GetParam(), [&] {
            (void)!::pwrite(owner, m_rewritten.data(), m_rewritten.size(), 0);
        });
        ASSERT_TRUE(gate.ok()) << "fanotify: " << std::strerror(errno);
        testsupport::RunOptions options;
        options.env = {{"OMVPN_ROOT", m_root.path()}, {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}};
        options.timeout = 60s;
        ran = testsupport::run({OMTEST_INSTALLER, m_bundled, kHelperName}, options);
        reads = gate.reads();
    }
    ::close(owner);
    ASSERT_FALSE(ran.timedOut);
    ASSERT_GE(reads, 1) << "the step read the bundled helper through the gate";
    struct stat info {};
    if (::lstat(installed().c_str(), &info) != 0) {
        // Refused: only when the rewrite came before the step had the bytes.
        EXPECT_NE(ran.exitCode, 0);
        EXPECT_NE(ran.err.find("signature is invalid"), std::string::npos) << ran.err;
        return;
    }
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(testsupport::readFile(installed()), m_original) << "the rewritten helper was installed";
    const auto check = testsupport::run({"/usr/bin/cmp", m_bundled + ".sig", installed() + ".sig"});
    EXPECT_EQ(check.exitCode, 0) << "the signature beside it is the one judged";
}

// The rewrite before the first, second and third read of the file.
INSTANTIATE_TEST_SUITE_P(Reads, HelperToolRootStepTest, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return "BeforeRead" + std::to_string(info.param); });

} // namespace
