// The locale's country from the environment, and one second of events.
#include "gui/support/VELPlatformHelpers.h"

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

} // namespace
