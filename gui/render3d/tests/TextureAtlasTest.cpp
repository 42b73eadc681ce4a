// The shelf packer, its uvs, the manager's spill into new atlases and node
// pixel copies. No GL: nothing here uploads.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasManager.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace render3dtest {
namespace {

// The two formats differ in bytes per pixel, which the row lengths below rest on: 8 pixels take 8
// bytes in luminance and 32 in RGBA.
constexpr uint32_t kLuminance = 0x1909;
constexpr uint32_t kRgba = 0x1908;

using Size = std::pair<int, int>;
using Place = std::pair<int, int>;

TEST(TextureAtlas, ShelvesFillLeftToRightThenOpenBelow)
{
    // A node goes to the right of the last one while the width allows. In the first case two nodes
    // use 60 of 64 pixels, so the third opens a shelf at y = 10. A shelf is as high as its tallest
    // node, hence y = 20 in the second. Reaching exactly 64 still fits, in width as in height (8 +
    // 56).
    const struct {
        const char* name;
        std::vector<Size> requests;
        std::vector<Place> places;
    } cases[] = {
        {"three on two shelves", {{30, 10}, {30, 10}, {30, 10}}, {{0, 0}, {30, 0}, {0, 10}}},
        {"the tallest sets the shelf", {{30, 10}, {30, 20}, {64, 1}}, {{0, 0}, {30, 0}, {0, 20}}},
        {"an exact fit stays on the shelf", {{32, 8}, {32, 8}, {64, 56}}, {{0, 0}, {32, 0}, {0, 8}}},
        {"rows down to the bottom", {{64, 32}, {64, 32}}, {{0, 0}, {0, 32}}},
    };
    for (const auto& row : cases) {
        // Every case needs an empty atlas, as the places depend on all that was packed before.
        OM3DTextureAtlas atlas(64, 64, kLuminance);
        for (size_t i = 0; i < row.requests.size(); ++i) {
            const auto node = atlas.allocateNode(row.requests[i].first, row.requests[i].second);
            // This must be an ASSERT, because the node is dereferenced on the next lines.
            ASSERT_TRUE(node) << row.name << " #" << i;
            EXPECT_EQ(Place(node->x, node->y), row.places[i]) << row.name << " #" << i;
            EXPECT_EQ(node->atlas, &atlas);
            // With one byte for each pixel the row length equals the width.
            EXPECT_EQ(node->rowBytes, row.requests[i].first);
            EXPECT_EQ(atlas.getNode(node->id), node);
        }
    }
}

TEST(TextureAtlas, NodesAreInsetByAQuarterTexelOfTheWidth)
{
    // The inset k is 1 / (4 * 64) = 1/256 and is used for v as well, though the height of 32 would
    // give 1/128. The atlas is not square so that the two can be told apart. Unshrunk, the node
    // spans 8/64 = 0.125 in u and 8/32 = 0.25 in v.
    OM3DTextureAtlas atlas(64, 32, kRgba);
    const auto first = atlas.allocateNode(8, 8);
    EXPECT_FLOAT_EQ(first->uv.uv[0], 1.0f / 256);          // uMin + k
    EXPECT_FLOAT_EQ(first->uv.uv[1], 1.0f / 256);          // vMin + k, k from the width
    EXPECT_FLOAT_EQ(first->uv.uv[3], 0.25f - 1.0f / 256);  // vMax - k
    EXPECT_FLOAT_EQ(first->uv.uv[4], 0.125f - 1.0f / 256); // uMax - k
    EXPECT_FLOAT_EQ(first->uv.uv[6], 0.125f - 1.0f / 256);
    EXPECT_EQ(first->rowBytes, 32);
    const auto second = atlas.allocateNode(8, 8);
    EXPECT_GT(second->id, first->id);
    // The second node starts at x = 8, so its left edge is 8/64 plus the same inset.
    EXPECT_FLOAT_EQ(second->uv.uv[0], 0.125f + 1.0f / 256);
}

TEST(TextureAtlas, RequestsThatDoNotFitAreRefusedWithTheirReason)
{
    EngineLogRecorder log;
    OM3DTextureAtlas atlas(64, 64, kLuminance);
    // Too wide and too high are refused differently. A width of 65 fits no shelf and is named with
    // both numbers, while a height of 65 is reported as a lack of room.
    EXPECT_FALSE(atlas.allocateNode(65, 1));
    EXPECT_EQ(log.find("wider than atlas").message, "Requested texture node wider than atlas 65 > 64");
    EXPECT_FALSE(atlas.allocateNode(1, 65));
    EXPECT_EQ(log.count("No more room in atlas"), 1u);
    EXPECT_EQ(log.find("No more room").level, OM3DLogLevelWarning);

    atlas.quiet = true;
    // The quiet atlas still refuses both requests. Only its messages change, so the count of "No
    // more room" stays at the 1 from before.
    EXPECT_FALSE(atlas.addBitmap(OM3DBitmap(), 1, 65));
    EXPECT_FALSE(atlas.allocateNode(65, 1));
    EXPECT_EQ(log.count("No more room in atlas"), 1u) << log.text();
    EXPECT_EQ(log.count("Failed to allocate texture node"), 0u);
    // The width check speaks even when quiet.
    EXPECT_EQ(log.count("wider than atlas"), 2u);
}

TEST(TextureAtlasManager, AFullAtlasSpillsIntoAQuietNewOne)
{
    EngineLogRecorder log;
    OM3DTextureAtlasManager manager(std::weak_ptr<OM3DRenderer>(), 64, 64, kLuminance);
    OM3DBitmap bitmap;
    // The bitmap's own width and height are not set here. The sizes passed to addBitmap() decide,
    // and the buffer is large enough for each of them.
    bitmap.pixels = std::make_shared<std::vector<uint8_t>>(64 * 64, 1);
    const auto first = manager.addBitmap(bitmap, 64, 64);
    const auto second = manager.addBitmap(bitmap, 64, 40);
    // The second atlas has 64 - 40 = 24 rows left, too few for another 40, so a third atlas is
    // opened.
    const auto third = manager.addBitmap(bitmap, 64, 40);
    ASSERT_TRUE(first && second && third);
    ASSERT_EQ(manager.getAtlases().size(), 3u);
    EXPECT_EQ(second->atlas, manager.getAtlases()[1].get());
    EXPECT_TRUE(manager.getAtlases()[2]->quiet);
    EXPECT_EQ(manager.getNode(third->id), third);
    EXPECT_EQ(manager.getNode(first->id), first);
    EXPECT_EQ(manager.getNode(12345678), nullptr);
    // Only the first atlas said it was full.
    EXPECT_EQ(log.count("No more room in atlas"), 1u) << log.text();
    // The manager reports each spill itself, once for the second atlas and once for the third.
    EXPECT_EQ(log.count("no more space in atlas, allocating new"), 2u);
    // The node shares the bitmap's buffer and does not copy it. A change made to the bitmap before
    // the upload would therefore reach the node too.
    EXPECT_EQ(first->pixels, bitmap.pixels);
    EXPECT_EQ(manager.getAtlases()[0]->pendingCount(), 1u);

    // A bitmap wider than an atlas would not fit a new one either, so it is refused without
    // opening a fourth.
    EXPECT_FALSE(manager.addBitmap(bitmap, 65, 1));
    EXPECT_EQ(log.count("Texture does not fit in atlas"), 1u);
    EXPECT_EQ(manager.getAtlases().size(), 3u);

    // Released, the atlases are gone: nodes kept elsewhere no longer point
    // at them, and nothing more is packed.
    manager.release();
    // The test still holds the node, which outlives its atlas. The plain pointer back has to be
    // cleared, or it would point at freed memory.
    EXPECT_EQ(first->atlas, nullptr);
    EXPECT_FALSE(manager.addBitmap(bitmap, 8, 8));
    EXPECT_EQ(log.count("Texture atlases already released"), 1u);
}

TEST(TextureAtlasNode, SetDataCentresSmallerBitmapsAndCropsLargerOnes)
{
    OM3DTextureAtlas atlas(64, 64, kLuminance);
    const auto node = atlas.allocateNode(8, 8);
    // clearData() gives the node a zeroed buffer of its size, which setData() needs, and queues
    // the node for upload.
    node->clearData();
    EXPECT_EQ(atlas.pendingCount(), 1u);
    OM3DBitmap small;
    small.width = 4;
    small.height = 2;
    small.pixels = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(node->setData(small));
    std::vector<uint8_t> expected(64, 0);
    for (int x = 0; x < 4; ++x) {
        // The margins are half of what is left over: (8 - 4) / 2 = 2 columns and (8 - 2) / 2 = 3
        // rows. The first source byte lands at 3 * 8 + 2 = 26.
        expected[3 * 8 + 2 + x] = static_cast<uint8_t>(1 + x);
        expected[4 * 8 + 2 + x] = static_cast<uint8_t>(5 + x);
    }
    EXPECT_EQ(*node->pixels, expected);

    OM3DBitmap large;
    large.width = 10;
    large.height = 10;
    large.pixels = std::make_shared<std::vector<uint8_t>>(100);
    // Each byte holds its own index, so a value tells its row and column in the source: 77 is row
    // 7, column 7.
    for (size_t i = 0; i < 100; ++i)
        (*large.pixels)[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(node->setData(large));
    // Cropping keeps the top left corner and does not centre. The node's second row starts with
    // source byte 10, as the source rows are 10 bytes long.
    EXPECT_EQ((*node->pixels)[0], 0);
    EXPECT_EQ((*node->pixels)[7], 7);
    EXPECT_EQ((*node->pixels)[8], 10);
    EXPECT_EQ((*node->pixels)[63], 77);
}

TEST(TextureAtlasNode, SetDataNeverWritesThroughAMissingBufferOrReadsPastTheSource)
{
    EngineLogRecorder log;
    OM3DTextureAtlas atlas(64, 64, kLuminance);
    const auto node = atlas.allocateNode(4, 4);
    OM3DBitmap bitmap;
    bitmap.width = 4;
    bitmap.height = 4;
    // First the bitmap has no pixels, then the node has no buffer, as clearData() has not been
    // called. Both are refused, and setData() does not make a buffer itself.
    EXPECT_FALSE(node->setData(bitmap));
    bitmap.pixels = std::make_shared<std::vector<uint8_t>>(16, 9);
    EXPECT_FALSE(node->setData(bitmap));
    EXPECT_EQ(log.count("without its pixel buffer"), 1u) << log.text();
    EXPECT_FALSE(node->pixels);

    // A bitmap that claims more rows than it brings: what exists is copied.
    node->clearData();
    // Six bytes fill the first row and half of the second, though the bitmap still claims 4 x 4.
    // The rest keeps the zeros from clearData().
    bitmap.pixels->resize(6);
    ASSERT_TRUE(node->setData(bitmap));
    EXPECT_EQ(*node->pixels, (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace render3dtest
