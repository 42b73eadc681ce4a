// Images by URI: PNGs written by Debian's python3 (zlib) are requested
// through an application callback of the test's own, decoded by the engine
// on its loader threads and handed to the render thread by the dispatcher.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/UriFileServer.h"

#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DRendererDispatcher.h"
#include "gui/render3d/OM3DUri.h"
#include "gui/render3d/OM3DUtils.h"

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

namespace render3dtest {
namespace {

using namespace std::chrono_literals;

// Loads images by URI and checks the pixels, the URIs asked for and the log records left by
// failures. A test writes a PNG with a known pattern into the fixture's temporary directory, has a
// FileServer or a callback of its own answer the request, and compares the bitmap that loadBitmap
// returns. Whatever answers has to be in place before the load starts. The failures tested here
// give an empty bitmap and a log record, not an exception. The last test follows the asynchronous
// route from a loader thread through the dispatcher into the renderer's next update.
class BitmapLoad : public ::testing::Test {
protected:
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // member, which takes no directory.
    std::string writePng(int width, int height) { return render3dtest::writePng(m_dir, width, height); }

    testsupport::TempDir m_dir{"omvpn-render3d-png"};
};

TEST_F(BitmapLoad, PngsDecodePixelExactInBothRowOrders)
{
    FileServer server;
    const int width = 5;
    const int height = 3;
    const std::string uri = writePng(width, height);
    const struct {
        int components;
        bool bottomRowFirst;
    } cases[] = {{4, true}, {4, false}, {1, true}, {1, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.components) + (row.bottomRowFirst ? " bottom first" : " top first"));
        const OM3DBitmap bitmap = OM3DUtils::loadBitmap(uri, OM3DLoadBitmapOptions(0, 0, row.components, row.bottomRowFirst));
        ASSERT_EQ(bitmap.width, width);
        ASSERT_EQ(bitmap.height, height);
        ASSERT_TRUE(bitmap.pixels);
        // Rows are packed without padding, and the exact size is asserted before the loops index
        // into the buffer.
        ASSERT_EQ(bitmap.pixels->size(), static_cast<size_t>(width * height * row.components));
        for (int r = 0; r < height; ++r) {
            // Turns the stored row r into the image row y: with height 3 and the bottom row first,
            // r = 0 is compared with y = 2.
            const int y = row.bottomRowFirst ? height - 1 - r : r;
            for (int x = 0; x < width; ++x) {
                const auto p = expectedPixel(x, y);
                const uint8_t* got = bitmap.pixels->data() + (r * width + x) * row.components;
                if (row.components == 4) {
                    EXPECT_EQ((std::array<int, 4>{got[0], got[1], got[2], got[3]}), p) << x << "," << y;
                } else {
                    // One component means grey times alpha, cut to an integer twice: colours 10,
                    // 20 and 31 average to 20, and alpha 128 gives 128 / 255 * 20 = 10.04, stored
                    // as 10. Rounding at either step would break the exact comparison.
                    const int v = (p[0] + p[1] + p[2]) / 3;
                    EXPECT_EQ(got[0], static_cast<int>(p[3] / 255.0 * v)) << x << "," << y;
                }
            }
        }
    }
    // Four loads of one URI make four requests, so no load is answered from an earlier one.
    EXPECT_EQ(server.requested(), std::vector<std::string>(4, uri));
}

TEST_F(BitmapLoad, ATargetSizeScalesTheImage)
{
    FileServer server;
    // The target need not keep the proportions: a square image becomes 64 by 32, and four
    // components make 64 * 32 * 4 = 8192 bytes. The zeros passed in the test above keep the
    // image's own size.
    const OM3DBitmap bitmap = OM3DUtils::loadBitmap(writePng(128, 128), OM3DLoadBitmapOptions(64, 32, 4, true));
    EXPECT_EQ(bitmap.width, 64);
    EXPECT_EQ(bitmap.height, 32);
    ASSERT_TRUE(bitmap.pixels);
    EXPECT_EQ(bitmap.pixels->size(), 8192u);
}

TEST_F(BitmapLoad, RelativeNamesAreRequestedAsResources)
{
    EngineLogRecorder log;
    FileServer server;
    // A name without a scheme gets ":/" put in front before it is requested, and the warning
    // quotes that longer form.
    const OM3DBitmap bitmap = OM3DUtils::loadBitmap("globe/sphere.png", OM3DLoadBitmapOptions());
    EXPECT_TRUE(bitmap.empty());
    EXPECT_EQ(server.requested(), std::vector<std::string>{":/globe/sphere.png"});
    EXPECT_EQ(log.find("Failed to load image :/globe/sphere.png").level, OM3DLogLevelWarning) << log.text();
}

TEST_F(BitmapLoad, AnswersThatAreNoImageGiveAnEmptyBitmap)
{
    const std::string uri = writePng(4, 4);
    {
        EngineLogRecorder log;
        // The file is a valid PNG, so the announced type alone causes the refusal.
        FileServer server("text/plain");
        EXPECT_TRUE(OM3DUtils::loadBitmap(uri, OM3DLoadBitmapOptions()).empty());
        EXPECT_EQ(log.find("Missing or invalid Content-Type").level, OM3DLogLevelError) << log.text();
    }
    {
        EngineLogRecorder log;
        FileServer server("");
        EXPECT_TRUE(OM3DUtils::loadBitmap(uri, OM3DLoadBitmapOptions()).empty());
        EXPECT_EQ(log.count("Missing or invalid Content-Type"), 1u) << log.text();
    }
    {
        EngineLogRecorder log;
        // The reverse case: the type is accepted and the content is not, so the error comes from
        // decoding.
        FileServer server("image/png");
        const std::string garbage = m_dir.file("garbage.png");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the load reads it.
        std::ofstream(garbage) << "not a png";
        EXPECT_TRUE(OM3DUtils::loadBitmap("file://" + garbage, OM3DLoadBitmapOptions()).empty());
        EXPECT_EQ(log.count("Failed to load image from byte array"), 1u) << log.text();
    }
}

TEST_F(BitmapLoad, WithoutAnAnswerTheCallerIsStillCalledBack)
{
    EngineLogRecorder log;
    {
        EXPECT_TRUE(OM3DUtils::loadBitmap("file:///nowhere.png", OM3DLoadBitmapOptions()).empty());
        EXPECT_EQ(log.count("Request callback not set"), 1u);
    }
    // An application callback that drops the request, or throws.
    om3dUriRequestCallback = [](const std::shared_ptr<om3d::UriRequest>&) {};
    // The callback returns without answering or keeping the request, and the load must still end
    // instead of waiting for a response.
    EXPECT_TRUE(OM3DUtils::loadBitmap("file:///dropped.png", OM3DLoadBitmapOptions()).empty());
    // The exception must not travel out through loadBitmap; it ends as the same missing response.
    om3dUriRequestCallback = [](const std::shared_ptr<om3d::UriRequest>&) { throw std::runtime_error("broken"); };
    EXPECT_TRUE(OM3DUtils::loadBitmap("file:///thrown.png", OM3DLoadBitmapOptions()).empty());
    // The callback is a global that would outlast this test. The checks above are EXPECTs, which
    // do not return early, so this reset is reached even when one fails.
    om3dUriRequestCallback = nullptr;
    EXPECT_EQ(log.count("No response for file:///dropped.png"), 1u) << log.text();
    EXPECT_EQ(log.count("No response for file:///thrown.png"), 1u) << log.text();
}

TEST_F(BitmapLoad, ALoadFinishedOnALoaderThreadReachesTheRenderThreadInTheNextUpdate)
{
    FileServer server;
    auto renderer = std::make_shared<OM3DRenderer>();
    const OM3DRendererDispatcher dispatcher(renderer);
    std::thread::id loaderThread;
    std::thread::id renderThread;
    OM3DBitmap delivered;
    auto load = OM3DUtils::loadBitmapAsync(writePng(6, 2), OM3DLoadBitmapOptions(),
                                           [&, dispatcher](OM3DLoadBitmapCallbackArgs& args) {
                                               loaderThread = std::this_thread::get_id();
                                               // The queued work runs after this callback has
                                               // returned, so it carries a bitmap of its own and
                                               // does not refer to args.
                                               OM3DBitmap bitmap = args.bitmap;
                                               dispatcher.dispatch([&, bitmap] {
                                                   renderThread = std::this_thread::get_id();
                                                   delivered = bitmap;
                                               });
                                           });
    // Queued work makes the renderer count as animating, which shows from here that the loader has
    // dispatched its result.
    ASSERT_TRUE(testsupport::waitUntil([&] { return renderer->isAnimating(); }, 20s));
    // The work can be visible before the callback has returned; waiting for the load puts the
    // write of loaderThread before the read below.
    load.wait();
    EXPECT_NE(loaderThread, std::this_thread::get_id());
    // A finished load delivers nothing by itself; only the update below runs the queued work, on
    // this thread.
    EXPECT_TRUE(delivered.empty());
    renderer->update(0, 0.016f);
    EXPECT_EQ(renderThread, std::this_thread::get_id());
    EXPECT_EQ(delivered.width, 6);
    EXPECT_EQ(delivered.height, 2);
}

} // namespace
} // namespace render3dtest
