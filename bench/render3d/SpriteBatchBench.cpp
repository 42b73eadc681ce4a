// Frame time of N sprites (1,000 and 10,000): OM3DSpriteRenderer, which
// draws up to 24 per draw call, against the plain way of one glDrawElements
// per sprite with the same shaders and uniforms, in the same run on Mesa's
// llvmpipe (an X server of the program's own, so the numbers do not depend
// on a desktop's GPU). Relative figures only: a measurement, not a test.
//
//   render3d_sprite_bench [frames]
#include "bench/support/BenchRow.h"
#include "gui/render3d/OM3DGL.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTypes.h"
#include "gui/render3d/OM3DUtils.h"

#include "tests/support/PrivateDisplay.h"
#include "tests/support/TempRoot.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Side of the square target in pixels. The viewport, both cameras and the range of sprite
// positions all use it, so the two ways draw the same scene.
constexpr int kSize = 512;

struct Sprite {
    glm::mat4 matrix;
    glm::vec4 colour;
};

// The generator starts from a fixed seed, so a given count gives the same list on each run of one
// build. The order in which the constructor arguments draw their numbers is up to the compiler, so
// another build may place the sprites differently.
std::vector<Sprite> scatter(int count)
{
    std::mt19937 random(42);
    // A sprite reaches 3 units to each side of its centre, so centres from 4 to 508 keep it
    // between 1 and 511, fully inside the target.
    std::uniform_real_distribution<float> position(4.0f, kSize - 4.0f);
    std::uniform_real_distribution<float> channel(0.2f, 1.0f);
    std::vector<Sprite> sprites;
    for (int i = 0; i < count; ++i) {
        // The product is translate times scale, so a corner is scaled first and then moved: with
        // position (100, 200) the quad corner (0.5, 0.5) lands on (103, 203) at depth -10.
        const glm::mat4 m = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(position(random), position(random), -10)),
                                       glm::vec3(6.0f, 6.0f, 1.0f));
        sprites.push_back({m, glm::vec4(channel(random), channel(random), channel(random), 1.0f)});
    }
    return sprites;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The engine: one sprite renderer holding every sprite.
double engineFrame(const std::vector<Sprite>& sprites, int frames, int& drawCalls)
{
    auto renderer = std::make_shared<OM3DRenderer>();
    renderer->resize(kSize, kSize);
    renderer->getCamera().setOrthographic();
    auto batch = renderer->addRenderableOf(new OM3DSpriteRenderer(renderer));
    for (const Sprite& sprite : sprites) {
        auto particle = batch->createParticle();
        particle->transform.localMatrix = sprite.matrix;
        // The colour goes to the last entry, so this must directly follow createParticle and
        // relies on that call having appended the new particle's colour.
        batch->backgroundColors.back() = sprite.colour;
    }
    // An untimed first draw takes the one-time costs, and glFinish waits for it, so none of its
    // work spills into the timed loop.
    renderer->draw();
    glFinish();
    const auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        // Every sprite moved: its world matrix is recomputed and uploaded.
        for (const auto& particle : batch->particles)
            particle->transform.dirty = true;
        renderer->update(0, 0.016f);
        renderer->draw();
        // GL calls may return before the drawing is done. Waiting here charges each frame with its
        // own rendering, not just with issuing the commands.
        glFinish();
    }
    // The counter is a static of the class and not of this renderer, so it is read before anything
    // else can use the class.
    drawCalls = OM3DRenderer::drawCallCount;
    const double perFrame = millisecondsSince(start) / frames;
    renderer->releaseAll();
    return perFrame;
}

// The plain way: the same program and quad, one draw call per sprite.
double perSpriteFrame(const std::vector<Sprite>& sprites, int frames)
{
    // This renderer only serves to load the shaders and create the program; the draws below are
    // raw GL calls. The separate camera gets the same size and projection type as the engine's.
    auto renderer = std::make_shared<OM3DRenderer>();
    OM3DCamera camera;
    camera.setViewportSize(kSize, kSize);
    camera.setOrthographic();
    OM3DShader* vertex = OM3DUtils::loadShader(renderer, GL_VERTEX_SHADER, "shaders/spriterenderer.vert");
    OM3DShader* fragment = OM3DUtils::loadShader(renderer, GL_FRAGMENT_SHADER, "shaders/basic.frag");
    OM3DShaderProgram* program = OM3DShaderProgram::getOrCreate(renderer, vertex, fragment);
    if (!program) {
        std::fprintf(stderr, "no program\n");
        std::exit(1);
    }
    const GLuint id = program->getProgramId();
    // Both attributes must be active in the linked program: a missing one gives -1, which the
    // casts to GLuint below would turn into an invalid index.
    const GLint position = glGetAttribLocation(id, "a_position");
    const GLint instance = glGetAttribLocation(id, "a_instanceId");
    const GLint model = glGetUniformLocation(id, "u_modelMatrix");
    const GLint background = glGetUniformLocation(id, "u_backgroundColors");
    // Corners 0 to 3 are lower left, upper left, lower right and upper right with y upwards. The
    // indices make triangles 1-0-2 and 3-1-2, which share the edge 1-2 and are both
    // counter-clockwise.
    const float quad[] = {-0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0};
    // One instance id per corner, all 0, because each draw holds a single sprite and its matrix
    // and colour are uploaded with a count of one.
    const float zeros[] = {0, 0, 0, 0};
    const uint16_t indices[] = {1, 0, 2, 3, 1, 2};
    GLuint buffers[3];
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(zeros), zeros, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);

    auto frame = [&] {
        // The GL state the engine's sprite pass runs with.
        glViewport(0, 0, kSize, kSize);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glClearColor(0, 0, 0, 0);
        // glClear obeys the depth mask, so writing must be on for the depth buffer to be cleared.
        // It goes off again before the sprites, which test depth but do not write it.
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDepthMask(GL_FALSE);
        glUseProgram(id);
        glUniformMatrix4fv(program->locations.u_projectionMatrix, 1, GL_FALSE,
                           glm::value_ptr(camera.getProjectionMatrix()));
        // This lookup by name happens once a frame, outside the sprite loop, so its cost does not
        // grow with the number of sprites.
        glUniformMatrix4fv(glGetUniformLocation(id, "u_viewMatrix"), 1, GL_FALSE, glm::value_ptr(camera.getViewMatrix()));
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        // The pointer call records whichever buffer is bound to GL_ARRAY_BUFFER at that moment, so
        // each bind must come right before its own pointer call.
        glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        glVertexAttribPointer(static_cast<GLuint>(instance), 1, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(instance));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
        for (const Sprite& sprite : sprites) {
            // Two uniform uploads and one draw per sprite are the cost being compared: 10,000
            // sprites take 10,000 draws here, against 417 when each call holds 24.
            glUniformMatrix4fv(model, 1, GL_FALSE, glm::value_ptr(sprite.matrix));
            glUniform4fv(background, 1, glm::value_ptr(sprite.colour));
            // With an element buffer bound, the last argument is an offset into it, so nullptr
            // means the first index.
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        // The context is shared with engineFrame, which runs again for the next count, so the
        // arrays and the depth mask are not left in this pass's state.
        glDisableVertexAttribArray(static_cast<GLuint>(position));
        glDisableVertexAttribArray(static_cast<GLuint>(instance));
        glDepthMask(GL_TRUE);
        glFinish();
    };
    frame();
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    const double perFrame = millisecondsSince(start) / frames;
    // Deleting GL objects needs the context that is still current here; main gives it up only
    // after the last case.
    glDeleteBuffers(3, buffers);
    program->release();
    return perFrame;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and max raises that to 1, so the divisions by
    // frames never see zero. Without an argument 20 frames run.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // The engine's own log stays quiet: only errors.
    om3dLogLevel = OM3DLogLevelError;
    testsupport::PrivateDisplay display;
    if (!display.running()) {
        std::fprintf(stderr, "no X server: %s\n", display.output().c_str());
        return 1;
    }
    // Qt picks its platform and display while QGuiApplication is constructed, so both variables
    // must be set before it. Declared earlier, they and the X server also outlive it.
    testsupport::ScopedEnv displayEnv("DISPLAY", display.display());
    testsupport::ScopedEnv platformEnv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    // Both ways draw into this framebuffer; the offscreen surface only lets the context become
    // current. The depth attachment is needed for the depth test, and construction needs the
    // current context.
    QOpenGLFramebufferObject target(kSize, kSize, QOpenGLFramebufferObject::CombinedDepthStencil);
    target.bind();
    std::printf("%s, %d frames per case\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)), frames);
    for (int count : {1000, 10000}) {
        const auto sprites = scatter(count);
        int drawCalls = 0;
        const double batched = engineFrame(sprites, frames, drawCalls);
        const double single = perSpriteFrame(sprites, frames);
        // The ratio is the plain time over the batched one, so above 1 batching wins: 25 ms
        // against 10 ms prints 2.50x.
        std::printf("%6d sprites  batches of 24: %8.2f ms/frame (%d draw calls)  one call per sprite: %8.2f ms/frame "
                    "(%d draw calls)  ratio %.2fx\n",
                    count, batched, drawCalls, single, count, single / batched);
        ombench::reportRow("3D sprites", count == 1000 ? "1,000 sprites a frame / one draw call per sprite"
                                                       : "10,000 sprites a frame / one draw call per sprite",
                           batched, single, "ms");
    }
    target.release();
    context.doneCurrent();
    return 0;
}
