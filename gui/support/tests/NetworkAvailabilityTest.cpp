// The availability check resolves names inside a network and mount
// namespace of the test's own: a hosts file of the test's, the resolver
// pointed at loopback where nothing answers, and name lookups limited to
// files and DNS, so no query leaves the machine. Needs root.
#include "gui/support/VELNetworkAvailabilityCheck.h"

#include "clib/tests/PrivateNamespace.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Binds the test's resolver settings over the system's, inside the child.
std::string isolateResolver(const testsupport::TempDir& dir)
{
    if (!testsupport::writeFile(dir.file("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        || !testsupport::writeFile(dir.file("nsswitch.conf"), "hosts: files dns\n"))
        return "cannot write the resolver files";
    if (::mount(dir.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return "bind /etc/resolv.conf failed";
    if (::mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return "bind /etc/nsswitch.conf failed";
    return std::string();
}

bool pumpUntil(const std::function<bool()>& condition)
{
    return testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(1));
}

std::string checkLookups(const testsupport::TempDir& dir)
{
    const std::string isolated = isolateResolver(dir);
    if (!isolated.empty())
        return isolated;
    int argc = 1;
    char name[] = "availability";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testsupport::LogRecorder log;

    // A name the hosts file lists, asked twice in a row, then one it does
    // not list: one lookup and one answer each.
    std::vector<bool> answers;
    VELNetworkAvailabilityCheck check;
    QObject::connect(&check, &VELNetworkAvailabilityCheck::internetAvailabilityCheckCompleted,
                     [&](bool available) { answers.push_back(available); });
    check.checkIfConnectedToInternetAsync("vel-listed.test");
    check.checkIfConnectedToInternetAsync("vel-listed.test");
    if (log.count("Lookup already ongoing") != 1)
        return "the second call was not refused:\n" + log.text();
    if (!pumpUntil([&] { return answers.size() == 1; }))
        return "no answer for the listed name";
    check.checkIfConnectedToInternetAsync("vel-unlisted.test");
    if (!pumpUntil([&] { return answers.size() == 2; }))
        return "no answer for the unlisted name";
    if (answers != std::vector<bool>{true, false})
        return "answers: " + std::to_string(answers[0]) + " " + std::to_string(answers[1]);
    if (log.count("started checking with id:") != 2)
        return "expected two lookups:\n" + log.text();

    // Destroyed while looking up: aborted, and nothing is reported. A later
    // check's answer shows the event loop ran past the aborted one.
    int abandonedAnswers = 0;
    auto* abandoned = new VELNetworkAvailabilityCheck;
    QObject::connect(abandoned, &VELNetworkAvailabilityCheck::internetAvailabilityCheckCompleted,
                     [&](bool) { ++abandonedAnswers; });
    abandoned->checkIfConnectedToInternetAsync("vel-listed.test");
    delete abandoned;
    if (!log.contains("Abort lookup") || !log.contains("Aborted lookup"))
        return "the lookup was not aborted:\n" + log.text();
    check.checkIfConnectedToInternetAsync("vel-listed.test");
    if (!pumpUntil([&] { return answers.size() == 3; }))
        return "no answer after the abort";
    if (abandonedAnswers != 0 || answers.back() != true)
        return "the destroyed check answered";
    return std::string();
}

TEST(NetworkAvailabilityCheck, AnswersFromTheNamespacesOwnHostsFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "private namespaces need root";
    testsupport::TempDir dir("omvpn-availability");
    const std::string result = clibtest::runInPrivateNamespaces(
        "127.0.0.1 localhost\n192.0.2.10 vel-listed.test\n", [&] { return checkLookups(dir); });
    EXPECT_EQ(result, "");
}

} // namespace
