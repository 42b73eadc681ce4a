// The engine's string, colour and pixel helpers.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DUtils.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <string>
#include <vector>

namespace render3dtest {
namespace {

using Pieces = std::vector<std::string>;

// The number of pieces is the number of delimiters plus one: "a,b," holds two commas and gives
// three pieces, the last one empty. For the same reason an empty text gives one empty piece, not
// an empty list.
TEST(EngineStrings, SplitKeepsEveryPieceBetweenDelimiters)
{
    const struct {
        std::string text;
        std::string delimiter;
        Pieces pieces;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {"", ",", {""}},
        {"a,,b", ",", {"a", "", "b"}},
        {"x::y::", "::", {"x", "y", ""}},
        {"abc", ";", {"abc"}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(OM3DUtils::split(row.text, row.delimiter), row.pieces) << row.text;
}

TEST(EngineStrings, SplitWithAnEmptyDelimiterEndsWithTheWholeText)
{
    // The recorder must exist before the call, since it counts what is logged from then on.
    EngineLogRecorder log;
    EXPECT_EQ(OM3DUtils::split("a,b", ""), Pieces{"a,b"});
    EXPECT_EQ(log.count("empty delimiter"), 1u) << log.text();
}

TEST(EngineStrings, ReplaceJoinAndSuffix)
{
    EXPECT_EQ(OM3DUtils::replaceAll("abcab", "ab", "x"), "xcx");
    EXPECT_EQ(OM3DUtils::replaceAll("abc", "b", ""), "ac");
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // single "a" left over no longer matches.
    EXPECT_EQ(OM3DUtils::replaceAll("aaa", "aa", "b"), "ba");
    // An empty search text matches nothing, so the input comes back unchanged.
    EXPECT_EQ(OM3DUtils::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(OM3DUtils::join({"a", "", "b"}, "/"), "a//b");
    EXPECT_EQ(OM3DUtils::join({}, "/"), "");
    EXPECT_TRUE(OM3DUtils::endsWith("flag.png.png", ".png"));
    EXPECT_TRUE(OM3DUtils::endsWith("a", ""));
    EXPECT_FALSE(OM3DUtils::endsWith("png", ".png"));
    EXPECT_FALSE(OM3DUtils::endsWith("a.pngx", ".png"));
}

TEST(EngineStrings, Utf8PiecesFollowTheLeadBytes)
{
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \xA9 escape. The text has four characters in 1 + 2 + 1 + 4 = 8 bytes, and the
    // positions below count characters.
    const std::string text = "a\xC3\xA9" "b\xF0\x9F\x98\x80";  // a, e acute, b, an emoji
    EXPECT_EQ(OM3DUtils::utf8Substring(text, 1, 1), "\xC3\xA9");
    EXPECT_EQ(OM3DUtils::utf8Substring(text, 2, 2), "b\xF0\x9F\x98\x80");
    EXPECT_EQ(OM3DUtils::utf8Substring(text, 0, 99), text);
    // Position 4 is just past the last character, which gives an empty string and no error.
    EXPECT_EQ(OM3DUtils::utf8Substring(text, 4, 1), "");
    // A lead byte cut off at the end never reaches past the text.
    EXPECT_EQ(OM3DUtils::utf8Substring("a\xE2\x82", 1, 1), "\xE2\x82");
    EXPECT_EQ(OM3DUtils::toUpper("\xC3\xA9" "a"), "\xC3\x89" "A");
    EXPECT_EQ(OM3DUtils::toLower("\xC3\x89" "A"), "\xC3\xA9" "a");
}

TEST(EngineStrings, FormatterFillsPlaceholdersInTurn)
{
    // Arguments go by placeholder number, not by position in the text: the first one, 3, fills %1
    // although %2 stands before it.
    EXPECT_EQ(OM3DUtils::Formatter::create("%2 of %1")->arg("3")->arg("7")->str(), "7 of 3");
    // The first placeholder's text also begins %10.
    EXPECT_EQ(OM3DUtils::Formatter::create("%1 %10")->arg("x")->str(), "x x0");
    // Without translations installed a key translates to itself.
    EXPECT_EQ(OM3DUtils::Formatter::createTranslated("%1 trackers", 2)->arg("5")->str(), "5 trackers");
}

TEST(EngineColours, ComponentsComeFromTheirBytes)
{
    // Alpha is the top byte in this order: 0x80 is 128, and the FF after it is red.
    const glm::vec4 argb = OM3DUtils::colorFromArgb(0x80FF0000u);
    EXPECT_FLOAT_EQ(argb.r, 1.0f);
    EXPECT_FLOAT_EQ(argb.g, 0.0f);
    EXPECT_FLOAT_EQ(argb.a, 128.0f / 255.0f);
    // Here red is the top byte and alpha the lowest, so the same number means different colours to
    // the two functions.
    const glm::vec4 rgba = OM3DUtils::colorFromRgba(0x11223344u);
    EXPECT_FLOAT_EQ(rgba.r, 0x11 / 255.0f);
    EXPECT_FLOAT_EQ(rgba.a, 0x44 / 255.0f);
    // There is no alpha byte in this form, and the colour comes out opaque.
    const glm::vec4 rgb = OM3DUtils::colorFromRgb(0x336699);
    EXPECT_FLOAT_EQ(rgb.b, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(rgb.a, 1.0f);
    // Each colour component is multiplied by alpha, so green becomes 0.5 * 0.5 = 0.25, while alpha
    // itself stays as it was.
    const glm::vec4 premultiplied = OM3DUtils::premultiplyAlpha(glm::vec4(1.0f, 0.5f, 0.0f, 0.5f));
    EXPECT_FLOAT_EQ(premultiplied.r, 0.5f);
    EXPECT_FLOAT_EQ(premultiplied.g, 0.25f);
    EXPECT_FLOAT_EQ(premultiplied.a, 0.5f);
    const QColor color = OM3DUtils::toQColor(glm::vec4(1.0f, 0.5f, 0.0f, 0.999f));
    // Components are cut off, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 = 254.7
    // gives 254.
    EXPECT_EQ(color, QColor(255, 127, 0, 254));
    EXPECT_EQ(OM3DUtils::pointsToPixels(12.9f), 12);
    EXPECT_FLOAT_EQ(OM3DUtils::pixelsToPoints(7), 7.0f);
}

TEST(EngineImages, OneBytePerPixelFromGreyRgbAndRgba)
{
    // Two pixels: a row of RGB888 is padded to 8 bytes, which must not be
    // taken for a fourth channel.
    QImage rgb(2, 2, QImage::Format_RGB888);
    rgb.setPixel(0, 0, qRgb(30, 60, 90));
    rgb.setPixel(1, 0, qRgb(255, 0, 0));
    rgb.setPixel(0, 1, qRgb(3, 3, 3));
    rgb.setPixel(1, 1, qRgb(9, 9, 9));
    std::vector<uint8_t> out;
    OM3DUtils::imageToPixels(rgb, out, false);
    // Each byte is the mean of the three channels: (30 + 60 + 90) / 3 = 60 and 255 / 3 = 85.
    EXPECT_EQ(out, (std::vector<uint8_t>{60, 85, 3, 9}));
    OM3DUtils::imageToPixels(rgb, out, true);
    // The flag reverses the order of the rows but not the pixels within a row. The vector is
    // reused and still holds four bytes, so earlier content is replaced, not appended to.
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 9, 60, 85}));

    QImage rgba(1, 1, QImage::Format_RGBA8888);
    rgba.setPixelColor(0, 0, QColor(90, 120, 150, 128));
    OM3DUtils::imageToPixels(rgba, out, false);
    // The mean of 90, 120 and 150 is 120; scaled by alpha 128 / 255 it is 60.2, which is cut to
    // 60.
    EXPECT_EQ(out, std::vector<uint8_t>{static_cast<uint8_t>(128 / 255.0 * 120)});

    QImage grey(3, 1, QImage::Format_Grayscale8);
    grey.fill(77);
    OM3DUtils::imageToPixels(grey, out, false);
    // QImage pads this row of three bytes to four, and the padding byte must not appear in the
    // output.
    EXPECT_EQ(out, (std::vector<uint8_t>{77, 77, 77}));
}

} // namespace
} // namespace render3dtest
