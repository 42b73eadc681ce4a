// Every engine shader as the engine hands it to GL (header prepended,
// includes expanded), read back from GL and checked by Debian's
// glslangValidator as desktop GLSL 1.20; Mesa compiled it too.
#include "gui/render3d/tests/GLTestContext.h"

#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OM3DUtils.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <memory>
#include <vector>

namespace render3dtest {
namespace {

using ShaderValidation = GLTestContext;

TEST_F(ShaderValidation, EveryEngineShaderIsValidDesktopGlsl120)
{
    // The file names matter: glslangValidator takes the shader stage from the .vert or .frag
    // suffix.
    const struct {
        const char* name;
        GLenum type;
        const char* file;
    } shaders[] = {
        {"shaders/basic.vert", GL_VERTEX_SHADER, "basic.vert"},
        {"shaders/basic.frag", GL_FRAGMENT_SHADER, "basic.frag"},
        {"shaders/spriterenderer.vert", GL_VERTEX_SHADER, "spriterenderer.vert"},
        {"shaders/text.frag", GL_FRAGMENT_SHADER, "text.frag"},
    };
    auto renderer = std::make_shared<OM3DRenderer>();
    testsupport::TempDir dir("omvpn-render3d-glsl");
    for (const auto& shader : shaders) {
        SCOPED_TRACE(shader.name);
        OM3DShader* compiled = OM3DUtils::loadShader(renderer, shader.type, shader.name);
        // Fatal on failure, since the source is read back through this shader's GL name.
        ASSERT_TRUE(compiled->isCompiled());
        GLint length = 0;
        glGetShaderiv(compiled->getShaderId(), GL_SHADER_SOURCE_LENGTH, &length);
        ASSERT_GT(length, 0);
        // The length GL reports includes the terminating null, so a buffer of this size holds the
        // whole text and can be read as a C string.
        std::vector<char> source(static_cast<size_t>(length));
        glGetShaderSource(compiled->getShaderId(), length, nullptr, source.data());
        const std::string text(source.data());
        // What GL holds must be what the engine says it sent, so the validator's verdict applies
        // to the engine's own text.
        EXPECT_EQ(text, compiled->getSource());
        EXPECT_EQ(text.rfind("#version 120\n#define OM_APPLE 1\n", 0), 0u);
        EXPECT_EQ(text.find("#include"), std::string::npos);

        const std::string path = dir.file(shader.file);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the validator opens it.
        std::ofstream(path) << text;
        const auto result = testsupport::run({"/usr/bin/glslangValidator", path});
        // The validator's output and the full source go into the failure message, because the
        // temporary file is not meant to outlive the test.
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err << text;
        compiled->release();
    }
}

} // namespace
} // namespace render3dtest
