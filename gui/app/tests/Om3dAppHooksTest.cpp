// The 3D engine's hook-up as the start-up installs it: the engine's image
// requests answered from the application's resources and local files, and
// the engine's records written into the GUI's log, errors demoted in
// compatibility mode.
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DUri.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/views/resources/ViewResources.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives the same empty result as an empty one, so a caller that
// compares contents has to rule out empty first.
std::vector<uint8_t> bytesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Each test gets a new fixture, and with it a folder and a log recorder of its own, so records
// found in m_log come from that test.
class Om3dAppHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initViewResources();
        // Demotion is off at the start of each test, whatever an earlier one installed; the log
        // test leaves it on.
        om3dInstallAppHooks(false);
        std::ofstream(m_dir.file("icon.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                                                 "<rect width=\"4\" height=\"4\"/></svg>";
        std::ofstream(m_dir.file("photo.jpg")) << "not looked at";
    }

    // Sends one request through the engine's callback and returns the response. The lambda writes
    // to a local variable by reference, so the answer has to arrive before this function returns.
    // The response must also carry the very request that was sent. A missing answer is recorded as
    // a failure and returned as null, which the caller checks before using it.
    std::shared_ptr<om3d::UriResponse> request(const std::string& uri)
    {
        auto request = std::make_shared<om3d::UriRequest>();
        request->uri = uri;
        std::shared_ptr<om3d::UriResponse> answer;
        request->onResponse = [&answer](const std::shared_ptr<om3d::UriResponse>& response) { answer = response; };
        _OM3DUriRequestCallback(request);
        EXPECT_TRUE(answer && answer->request == request) << uri;
        return answer;
    }

    std::string fileUrl(const std::string& name) const { return "file://" + m_dir.file(name); }

    testsupport::TempDir m_dir{"omvpn-om3d-hooks"};
    testsupport::LogRecorder m_log;
};

TEST_F(Om3dAppHooksTest, RequestsAreAnsweredFromTheResourcesAndLocalFiles)
{
    // The flag rows show the folder rule: flag_se and flag_zz are asked for under :/globe but
    // looked for in :/images/flags, while flag_pin, though its name begins the same way, stays in
    // :/globe. The photo row shows that a file of unknown type is still served, with its bytes but
    // without a Content-Type.
    const struct {
        std::string uri;
        QString file;        // whose bytes make the body; empty: no body
        const char* type;    // the content type; null: none
        const char* logged;  // a record the answer leaves, if any
    } rows[] = {
        {":/globe/flag_se.png", ":/images/flags/flag_se.png", "image/png", nullptr},
        {":/globe/flag_pin.png", ":/globe/flag_pin.png", "image/png", nullptr},
        {":/globe/earth_positive_z.png", ":/globe/earth_positive_z.png", "image/png", nullptr},
        {fileUrl("icon.svg"), QString::fromStdString(m_dir.file("icon.svg")), "image/svg+xml", nullptr},
        {fileUrl("photo.jpg"), QString::fromStdString(m_dir.file("photo.jpg")), nullptr,
         "_OM3DUriRequestCallback: Unknown content type"},
        {":/globe/flag_zz.png", QString(), nullptr,
         "_OM3DUriRequestCallback: Failed to open file: :/images/flags/flag_zz.png"},
        // Neither a resource nor a file URL: nothing is opened.
        {"images/flags/flag_se.png", QString(), nullptr, "_OM3DUriRequestCallback: Failed to open file:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        const auto answer = request(row.uri);
        ASSERT_TRUE(answer);
        if (row.file.isEmpty()) {
            // A null body and an empty one both count as no body.
            EXPECT_FALSE(answer->body && !answer->body->empty());
        } else {
            const std::vector<uint8_t> expected = bytesOf(row.file);
            // Stops a missing resource from passing as two equal empty bodies.
            ASSERT_FALSE(expected.empty());
            ASSERT_TRUE(answer->body);
            EXPECT_EQ(*answer->body, expected);
        }
        const auto type = answer->headers.find("Content-Type");
        if (row.type) {
            EXPECT_TRUE(type != answer->headers.end() && type->second == row.type);
        } else {
            // An unknown type must leave the header out altogether; an empty value would fail
            // here.
            EXPECT_TRUE(type == answer->headers.end());
        }
        if (row.logged) {
            EXPECT_TRUE(m_log.contains(row.logged)) << m_log.text();
        }
    }
    // A flag asked for under the globe folder is the flags folder's file.
    EXPECT_NE(bytesOf(":/images/flags/flag_se.png"), bytesOf(":/images/flags/flag_de.png"));
}

// Goes through the engine's own loader, so the hook's answer and the engine's reading of it are
// tested together. The loader is given "globe/flag_se.png" and asks for it with ":/" in front, as
// the logged path of the failing flag shows.
TEST_F(Om3dAppHooksTest, TheEngineDecodesWhatIsServedAndRefusesWhatIsNotAnImage)
{
    const QImage flag(":/images/flags/flag_se.png");
    ASSERT_FALSE(flag.isNull());
    const OM3DBitmap se = OM3DUtils::loadBitmap("globe/flag_se.png", OM3DLoadBitmapOptions());
    EXPECT_EQ(se.width, flag.width());
    EXPECT_EQ(se.height, flag.height());
    ASSERT_TRUE(se.pixels);
    // Four entries a pixel with no padding between rows: a 4 by 4 picture would give 64.
    EXPECT_EQ(se.pixels->size(), static_cast<size_t>(flag.width() * flag.height() * 4));

    // A failed load gives an empty bitmap and a log record, not an exception.
    EXPECT_TRUE(OM3DUtils::loadBitmap("globe/flag_zz.png", OM3DLoadBitmapOptions()).empty());
    EXPECT_TRUE(m_log.contains("OM3DUtils: Failed to load image :/globe/flag_zz.png")) << m_log.text();
    // This file opens and is served, so the refusal comes from the absent Content-Type, before its
    // contents matter.
    EXPECT_TRUE(OM3DUtils::loadBitmap(fileUrl("photo.jpg"), OM3DLoadBitmapOptions()).empty());
    EXPECT_TRUE(m_log.contains("OM3DUtils: Missing or invalid Content-Type")) << m_log.text();
}

// An empty std::function throws when called. The picture named here exists, so a failed look-up is
// not what ends the request.
TEST_F(Om3dAppHooksTest, ARequestWithoutAnAnswerCallbackThrows)
{
    auto request = std::make_shared<om3d::UriRequest>();
    request->uri = ":/globe/flag_pin.png";
    EXPECT_THROW(_OM3DUriRequestCallback(request), std::bad_function_call);
}

TEST_F(Om3dAppHooksTest, EngineRecordsReachTheLogAndCompatibilityModeDemotesErrors)
{
    // Demotion lowers fatal and error records to info and leaves the others alone: a warning stays
    // a warning, and verbose is written as trace. With demotion off, fatal and error keep their
    // own levels.
    const struct {
        bool demote;
        OM3DLogLevel level;
        OM::LogLevel written;
    } rows[] = {
        {true, OM3DLogLevelFatal, OM::LogInfo},     {true, OM3DLogLevelError, OM::LogInfo},
        {true, OM3DLogLevelWarning, OM::LogWarning}, {true, OM3DLogLevelVerbose, OM::LogTrace},
        {false, OM3DLogLevelFatal, OM::LogFatal},   {false, OM3DLogLevelError, OM::LogError},
    };
    int n = 0;
    for (const auto& row : rows) {
        om3dInstallAppHooks(row.demote);
        // The counter makes each text different (0x500, 0x501 and so on), so a row cannot pass on
        // a record an earlier row left in the same log.
        const std::string text = "draw glGetError:0x50" + std::to_string(n++);
        om3dLogCallback(row.level, "OMGL", text.c_str());
        EXPECT_TRUE(m_log.contains(row.written, "OMGL: " + text))
            << row.demote << " " << static_cast<int>(row.level) << "\n" << m_log.textWithLevels();
    }
    // Through the engine's own entry point, formatting included.
    om3dInstallAppHooks(true);
    // The arguments are formatted to "bindTexture glGetError:0x500", and the fatal record must
    // still come out as info. The word "bindTexture" sets it apart from the first row's "draw"
    // record with the same number.
    OM3DLogFatal("OMGL", "%s glGetError:0x%X", "bindTexture", 0x500u);
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "OMGL: bindTexture glGetError:0x500")) << m_log.textWithLevels();
}

} // namespace
