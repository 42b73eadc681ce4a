// Qt's messages as log records: the level table, the dropped texts and the
// end of the process on a fatal message; the stream operators for Qt and
// wide-string values.
#include "gui/support/VELQtLog.h"
#include "gui/support/VELQtStreams.h"

#include "common/Log.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QVariant>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

class QtLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) { records.push_back({level, line}); });
        installQtMessageHandler();
    }
    void TearDown() override
    {
        uninstallQtMessageHandler();
        OM::Log::restoreConsoleSink();
    }
    std::vector<std::pair<OM::LogLevel, std::string>> records;
};

TEST_F(QtLogTest, QtMessagesBecomeRecordsAtTheirLevelUnlessKnownHarmless)
{
    const struct {
        const char* name;
        QtMsgType type;
        const char* text;
        int level; // 0: no record
    } rows[] = {
        {"debug", QtDebugMsg, "a debug text", OM::LogDebug},
        {"info", QtInfoMsg, "an info text", OM::LogInfo},
        {"warning", QtWarningMsg, "a warning text", OM::LogWarning},
        {"critical", QtCriticalMsg, "a critical text", OM::LogError},
        {"unknown type", static_cast<QtMsgType>(7), "type seven", OM::LogDebug},
        {"harmless connect", QtWarningMsg, "x QObject::connect: Cannot connect (null)::stateChanged() to y", 0},
        {"harmless image", QtWarningMsg, "QML Image: Failed to get image from provider: image://appicons/a.png", 0},
        {"other letter case", QtWarningMsg, "qobject::connect: cannot connect (null)::statechanged", OM::LogWarning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        records.clear();
        qtMessageHandler(row.type, QMessageLogContext(), QString::fromUtf8(row.text));
        if (row.level == 0) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].first, row.level);
            EXPECT_EQ(records[0].second, std::string("QtError: ") + row.text);
        }
    }
    // Through Qt itself, once installed.
    records.clear();
    qWarning("raised by %s", "Qt");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "QtError: raised by Qt");
}

TEST_F(QtLogTest, RecordsBelowTheLevelAreFilteredOut)
{
    OM::Log::setLevel(OM::LogInfo);
    qtMessageHandler(QtDebugMsg, QMessageLogContext(), QStringLiteral("quiet"));
    qtMessageHandler(QtInfoMsg, QMessageLogContext(), QStringLiteral("heard"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "QtError: heard");
}

using QtLogDeathTest = QtLogTest;

TEST_F(QtLogDeathTest, FatalMessagesEndTheProcessEvenWhenNotLogged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* text : {"fatal text", "QObject::connect: Cannot connect (null)::stateChanged"})
        EXPECT_DEATH(
            {
                installQtMessageHandler();
                OM::Log::setLineSink([](OM::LogLevel, const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); });
                qtMessageHandler(QtFatalMsg, QMessageLogContext(), QString::fromUtf8(text));
                fprintf(stderr, "survived\n");
                std::exit(0);
            },
            text[0] == 'f' ? "QtError: fatal text" : "")
            << text;
}

TEST(QtStreams, ValuesStreamAsUtf8AndUrlsAsTheirPathOnly)
{
    const auto streamed = [](const auto& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    EXPECT_EQ(streamed(QString::fromUtf8("Grüße")), "Grüße");
    EXPECT_EQ(streamed(QUrl("https://user:secret@host.test:8443/a%20b/c?token=t0k3n#frag")), "/a b/c");
    EXPECT_EQ(streamed(QVariant(42)), "42");
    EXPECT_EQ(streamed(L"wide \u00e9"), "wide \xc3\xa9");
    EXPECT_EQ(streamed(std::wstring(L"\u20ac")), u8"\u20ac");

    std::vector<std::string> lines;
    OM::Log::setLevel(OM::LogTrace);
    OM::Log::setLineSink([&](OM::LogLevel, const std::string& line) { lines.push_back(line); });
    OM::Log(OM::LogInfo, "f") << "url" << QUrl("https://h.test/p?secret=1") << QString("q") << QVariant(true);
    OM::Log::restoreConsoleSink();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("/p"), std::string::npos) << lines[0];
}

} // namespace
