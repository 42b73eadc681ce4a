// Atlas uploads and texture loads read back from GL: the pixels that reach
// the texture, row packing for every pixel size, mipmaps when asked for, and
// pixel data too short for its rectangle.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/GLTestContext.h"
#include "gui/render3d/tests/UriFileServer.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <vector>

namespace render3dtest {
namespace {

using TextureGLTest = GLTestContext;

// Level `level` of the texture, `bytesPerPixel` bytes a pixel, rows packed.
std::vector<uint8_t> readTexture(GLuint texture, GLenum format, int bytesPerPixel, int level = 0)
{
    // The size is asked of GL for the level that is read, so level 1 of a 16 x 16 texture gives 8
    // x 8 pixels. The texture binding is reset to 0 on return.
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * bytesPerPixel));
    // By default GL pads each row it writes to a multiple of 4 bytes. A 5 x 3 luminance texture
    // would then need more than its 15 bytes, and GL would write past the end of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// The rectangle of a node out of a whole texture read back.
std::vector<uint8_t> region(const std::vector<uint8_t>& texture, int textureWidth, const OM3DTextureAtlasNode& node,
                            int bytesPerPixel)
{
    std::vector<uint8_t> out;
    for (int y = node.y; y < node.y + node.height; ++y) {
        // The offset counts whole texture rows first and then pixels, all in bytes. The texture
        // must have been read with packed rows, as readTexture() does.
        const auto from = texture.begin() + (y * textureWidth + node.x) * bytesPerPixel;
        out.insert(out.end(), from, from + node.width * bytesPerPixel);
    }
    return out;
}

OM3DBitmap bitmapOf(std::vector<uint8_t> pixels, int width, int height)
{
    // The bytes are taken by value and moved into the shared buffer, so the caller's vector is not
    // changed later by the atlas.
    OM3DBitmap bitmap;
    bitmap.pixels = std::make_shared<std::vector<uint8_t>>(std::move(pixels));
    bitmap.width = width;
    bitmap.height = height;
    return bitmap;
}

TEST_F(TextureGLTest, PendingNodesReachTheTextureForEveryPixelSize)
{
    const struct {
        GLenum format;
        int bytesPerPixel;
    } cases[] = {{GL_LUMINANCE, 1}, {GL_LUMINANCE_ALPHA, 2}, {GL_RGB, 3}, {GL_RGBA, 4}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.bytesPerPixel);
        EngineLogRecorder log;
        OM3DTextureAtlas atlas(16, 8, row.format);
        // Odd widths: a row of 3 pixels is no multiple of 4 bytes.
        std::vector<uint8_t> pixels(static_cast<size_t>(3 * 2 * row.bytesPerPixel));
        // The bytes run from 10 to at most 33, so all are distinct and none can be mistaken for
        // the zeros of an empty texture.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(10 + i);
        // This node takes the left of the first shelf and pushes the next one to x = 5. Pixels
        // written at the origin instead of the node's place would then be noticed.
        atlas.allocateNode(5, 1);
        const auto node = atlas.addBitmap(bitmapOf(pixels, 3, 2));
        ASSERT_TRUE(node);
        const GLuint texture = OM3DUtils::createTexture();
        // The texture must be set before upload(), which copies the pending nodes into it.
        atlas.setTexture(GL_TEXTURE_2D, texture);
        atlas.upload();
        EXPECT_EQ(log.count("glGetError"), 0u) << log.text();
        // Once uploaded, the node lets go of its pixels and leaves the pending list, so a later
        // upload does not send them again.
        EXPECT_FALSE(node->pixels);
        EXPECT_EQ(atlas.pendingCount(), 0u);
        const auto read = readTexture(texture, row.format, row.bytesPerPixel);
        EXPECT_EQ(region(read, 16, *node, row.bytesPerPixel), pixels);
        glDeleteTextures(1, &texture);
    }
}

TEST_F(TextureGLTest, PixelDataShortOfItsRectangleIsNotUploaded)
{
    EngineLogRecorder log;
    OM3DTextureAtlas atlas(8, 8, GL_RGBA);
    // A 2 x 2 RGBA rectangle needs 16 bytes and this one brings 4. addBitmap() takes it all the
    // same, and the length is checked in upload().
    const auto node = atlas.addBitmap(bitmapOf({1, 2, 3, 4}, 2, 2), 2, 2);
    node->tag = "short";
    const GLuint texture = OM3DUtils::createTexture();
    atlas.setTexture(GL_TEXTURE_2D, texture);
    atlas.upload();
    EXPECT_EQ(log.count("texture node with tag short has 4 of 16 bytes"), 1u) << log.text();
    // The node's rectangle stays zero. Copying it anyway would have GL read 12 bytes past the end
    // of the buffer.
    EXPECT_EQ(region(readTexture(texture, GL_RGBA, 4), 8, *node, 4), std::vector<uint8_t>(16, 0));
    glDeleteTextures(1, &texture);
}

TEST_F(TextureGLTest, MipmapsAreMadeOnTheFirstUploadAndThenOnlyForNewPixels)
{
    OM3DTextureAtlas atlas(16, 16, GL_LUMINANCE);
    // A minification filter that uses mipmaps is what makes the atlas build them, so it is set
    // before the first upload.
    atlas.setMinFilter(GL_LINEAR_MIPMAP_LINEAR);
    const GLuint texture = OM3DUtils::createTexture();
    atlas.setTexture(GL_TEXTURE_2D, texture);
    atlas.upload();
    // Level 1 exists after the first upload even with no node packed. With this filter GL treats a
    // texture without all its levels as incomplete and does not sample it properly.
    EXPECT_EQ(readTexture(texture, GL_LUMINANCE, 1, 1), std::vector<uint8_t>(64, 0));

    // The bitmap fills the atlas with one value, so averaging gives exactly 200 in level 1 too.
    const auto node = atlas.addBitmap(bitmapOf(std::vector<uint8_t>(256, 200), 16, 16));
    atlas.upload();
    EXPECT_EQ(readTexture(texture, GL_LUMINANCE, 1, 1), std::vector<uint8_t>(64, 200));

    // Level 0 changed behind the atlas's back, and nothing pending: level 1
    // is left as it was.
    const std::vector<uint8_t> zeros(256, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 16, GL_LUMINANCE, GL_UNSIGNED_BYTE, zeros.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    atlas.upload();
    EXPECT_EQ(readTexture(texture, GL_LUMINANCE, 1, 1), std::vector<uint8_t>(64, 200));
    // The cleared node is pending again. Its zeros are uploaded and the mipmaps are built anew,
    // which brings level 1 down to 0.
    node->clearData();
    atlas.upload();
    EXPECT_EQ(readTexture(texture, GL_LUMINANCE, 1, 1), std::vector<uint8_t>(64, 0));
    glDeleteTextures(1, &texture);
}

TEST_F(TextureGLTest, AOneComponentImageLoadsRowForRow)
{
    testsupport::TempDir dir("omvpn-render3d-texture");
    FileServer server;
    const std::string uri = writePng(dir, 5, 3);
    const GLuint texture = OM3DUtils::createTexture();
    // loadTexture() is given a target and no texture name, so it fills whichever texture is bound
    // at that moment.
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_TRUE(OM3DUtils::loadTexture(uri, GL_TEXTURE_2D, GL_LUMINANCE, true));
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<uint8_t> expected;
    // The rows are expected from the last to the first, because the bottom row of the image
    // becomes the first row of the texture.
    for (int y = 2; y >= 0; --y) {
        for (int x = 0; x < 5; ++x) {
            const auto p = expectedPixel(x, y);
            // Grey is the mean of the three colours scaled by alpha, with the fraction cut off. A
            // pixel of {90, 60, 30} with alpha 128 has a mean of 60 and gives 30.
            expected.push_back(static_cast<uint8_t>(p[3] / 255.0 * ((p[0] + p[1] + p[2]) / 3)));
        }
    }
    EXPECT_EQ(readTexture(texture, GL_LUMINANCE, 1), expected);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows of 5 bytes are no multiple of 4, so they need another unpack alignment while loading.
    // The setting belongs to the whole context, and GL's default of 4 must be back for later
    // uploads.
    EXPECT_EQ(alignment, 4);
    glDeleteTextures(1, &texture);
}

} // namespace
} // namespace render3dtest
