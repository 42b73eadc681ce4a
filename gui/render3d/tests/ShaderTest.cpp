// Shader sources as they are handed to GL: the header, expanded includes and
// where an include stops the text; the shader cache by name.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace render3dtest {
namespace {

// Stands in front of each loaded source. GLSL wants #version before anything else but comments and
// white space, so the header cannot come after the file's text.
const std::string kHeader = "#version 120\n#define OM_APPLE 1\n";

// Compares loaded sources as text. Loading and expanding need no GL context; only compiling does.
class ShaderSource : public ::testing::Test {
protected:
    // The source loaded for `name`, or "<failed>".
    std::string load(const std::string& name)
    {
        // The shader is released again before returning, so a name loaded twice starts from a
        // fresh cache entry. The vertex type is used for all names, as the type plays no part in
        // loading.
        OM3DShader* shader = OM3DShader::getOrCreate(m_renderer, om3dgl::kVertexShader, name);
        const std::string source = shader->loadSource(name) ? shader->getSource() : "<failed>";
        EXPECT_FALSE(shader->isCompiled());
        shader->release();
        return source;
    }

    // A new renderer for each test, so each starts with an empty shader cache.
    std::shared_ptr<OM3DRenderer> m_renderer = std::make_shared<OM3DRenderer>();
};

// An include is replaced by the expanded text of its file, depth first: the innermost leaf comes
// out before inner, and inner before outer.
TEST_F(ShaderSource, IncludesAreExpandedInPlaceRelativeToTheirFile)
{
    EXPECT_EQ(load("shadertest/main.vert"), kHeader + "\nuniform float u_part;\n\nvoid main()\n{\n}\n");
    EXPECT_EQ(load("shadertest/outer.vert"), kHeader + "\n\nfloat leaf;\n\nfloat inner;\n\nfloat outer;\n");
}

// What stands before the include is kept and what follows it is dropped, with a warning. The load
// itself succeeds as long as some text is left.
TEST_F(ShaderSource, AnIncludeThatBringsNothingCutsTheRest)
{
    EngineLogRecorder log;
    EXPECT_EQ(load("shadertest/cut.vert"), kHeader + "float before;\n");
    EXPECT_EQ(log.find("Empty content from included file").message,
              "Empty content from included file shadertest/empty.glsl");
    EXPECT_EQ(log.find("Empty content").level, OM3DLogLevelWarning);

    // Nothing left at all: the load fails.
    EXPECT_EQ(load("shadertest/onlymissing.vert"), "<failed>");
    EXPECT_EQ(log.count("File not found::/shadertest/missing.glsl", "OM3DUtils"), 1u) << log.text();
    EXPECT_EQ(log.count("Failed to process shadertest/onlymissing.vert", "OM3DShader"), 1u);
    // A missing top-level file fails in the same way as one left with no text.
    EXPECT_EQ(load("shadertest/absent.vert"), "<failed>");
}

// An indented include is passed on as ordinary text, and the lines after it are kept.
TEST_F(ShaderSource, OnlyAnIncludeAtTheFirstColumnCounts)
{
    EXPECT_EQ(load("shadertest/indented.vert"), kHeader + "  #include \"part.glsl\"\nfloat kept;\n");
}

// A file that includes itself would expand for ever; the depth limit ends it, with a single log
// record at the deepest level.
TEST_F(ShaderSource, AnIncludeCycleStopsAtSixteenLevels)
{
    EngineLogRecorder log;
    const std::string source = load("shadertest/loop.glsl");
    // Sixteen expansions of the file, each closed by what follows its include.
    size_t looped = 0;
    // Searching on from at + 1 steps past the match just counted.
    for (size_t at = source.find("float looped;"); at != std::string::npos; at = source.find("float looped;", at + 1))
        ++looped;
    EXPECT_EQ(looped, 16u);
    EXPECT_EQ(log.count("Includes nested deeper than 16 at shadertest/loop.glsl"), 1u) << log.text();
}

// The cache key is the name alone. The second request asks for a fragment shader, yet gets the
// existing vertex shader with one more user. The entry goes when the last user releases it.
TEST_F(ShaderSource, TheCacheHandsOutOneShaderPerName)
{
    OM3DShader* first = OM3DShader::getOrCreate(m_renderer, om3dgl::kVertexShader, "shadertest/main.vert");
    OM3DShader* again = OM3DShader::getOrCreate(m_renderer, om3dgl::kFragmentShader, "shadertest/main.vert");
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->getType(), om3dgl::kVertexShader);
    EXPECT_EQ(first->getUsers(), 2);
    EXPECT_EQ(m_renderer->shaderCache().count("shadertest/main.vert"), 1u);
    first->release();
    EXPECT_EQ(m_renderer->shaderCache().count("shadertest/main.vert"), 1u);
    again->release();
    EXPECT_EQ(m_renderer->shaderCache().count("shadertest/main.vert"), 0u);

    // Without a source there is nothing to compile.
    EngineLogRecorder log;
    // getOrCreate only makes the entry and loads nothing, so compile finds no source and fails
    // before it needs GL.
    OM3DShader* empty = OM3DShader::getOrCreate(m_renderer, om3dgl::kVertexShader, "none");
    EXPECT_FALSE(empty->compile());
    EXPECT_EQ(log.find("Shader's source is not set").level, OM3DLogLevelFatal);
    empty->release();
}

// The key is the XOR of the two name hashes. XOR does not depend on order, so the key cannot tell
// which name is the vertex shader and which the fragment shader.
TEST(ShaderProgramKey, APairAndItsMirrorShareTheKey)
{
    const uint64_t key = OM3DShaderProgram::cacheKeyOf("shaders/basic.vert", "shaders/basic.frag");
    EXPECT_EQ(key, OM3DShaderProgram::cacheKeyOf("shaders/basic.frag", "shaders/basic.vert"));
    EXPECT_EQ(key, std::hash<std::string>()("shaders/basic.vert") ^ std::hash<std::string>()("shaders/basic.frag"));
    EXPECT_NE(key, OM3DShaderProgram::cacheKeyOf("shaders/basic.vert", "shaders/text.frag"));
}

} // namespace
} // namespace render3dtest
