// The locale's country from the environment, one second of events, and the
// exit callback's answer to quit requests.
#include "gui/support/VELPlatformHelpers.h"

#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>

namespace {

TEST(PlatformHelpers, CountryComesFromTheMessagesLocale)
{
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* country;
    } rows[] = {
        {"", "", "de_DE.UTF-8", "DE"},
        {"", "pt_BR", "de_DE.UTF-8", "BR"},
        {"fr_CA.UTF-8@euro", "pt_BR", "de_DE", "CA"},
        {"", "", "es_419.UTF-8", "419"},
        {"", "", "en_gb", "GB"},
        {"", "", "C.UTF-8", ""},
        {"", "", "POSIX", ""},
        {"", "", "de", ""},
        {"", "", "", ""},
        {"", "", "xx_\r\nInjected", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.lcAll) + "|" + row.lcMessages + "|" + row.lang);
        setenv("LC_ALL", row.lcAll, 1);
        setenv("LC_MESSAGES", row.lcMessages, 1);
        setenv("LANG", row.lang, 1);
        EXPECT_EQ(getLocaleCountryCode().toStdString(), row.country);
    }
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST(PlatformHelpers, OneTurnDeliversPendingEventsForASecond)
{
    int argc = 1;
    char name[] = "platform_helpers_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    runMainRunLoopOnce(false);
    EXPECT_FALSE(delivered);

    QElapsedTimer clock;
    clock.start();
    runMainRunLoopOnce(true);
    EXPECT_TRUE(delivered);
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(ExitMonitor, TheLastCallbackDecidesAndIsToldWhetherAnAnswerIsAwaited)
{
    EXPECT_TRUE(handleQuitRequest(true)) << "no callback: the quit goes on";

    testsupport::LogRecorder log;
    std::vector<bool> firstAsked;
    std::vector<bool> secondAsked;
    setupExitMonitor([&](bool replyExpected) {
        firstAsked.push_back(replyExpected);
        return true;
    });
    // No application object to take the session manager's requests yet.
    EXPECT_TRUE(log.contains(OM::LogWarning, "setupExitMonitor: Failed to install event handler:-1")) << log.text();
    bool answer = true;
    setupExitMonitor([&](bool replyExpected) {
        secondAsked.push_back(replyExpected);
        return answer;
    });
    const struct {
        bool replyExpected;
        bool callbackAnswer;
    } rows[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    for (const auto& row : rows) {
        answer = row.callbackAnswer;
        EXPECT_EQ(handleQuitRequest(row.replyExpected), row.callbackAnswer);
    }
    EXPECT_TRUE(firstAsked.empty()) << "replaced";
    EXPECT_EQ(secondAsked, (std::vector<bool>{false, true, false, true}));

    setupExitMonitor({});
    EXPECT_TRUE(handleQuitRequest(true)) << "an empty callback lets every quit go on";
    EXPECT_EQ(secondAsked.size(), 4u);
}

} // namespace
