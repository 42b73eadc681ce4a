// A GL context for the engine's tests: an X server of the test's own (Xvfb,
// so Mesa's llvmpipe renders), a Qt application on it, an OpenGL 2.1
// context made current on an off-screen surface and a framebuffer of a known
// size bound for the engine to draw into. Pixels are read back with
// glReadPixels, from the bottom left as GL counts them.
#pragma once

// Before Qt's GL headers, so the entry points past GL 1.1 are declared.
#include "gui/render3d/OM3DGL.h"

#include "tests/support/PrivateDisplay.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace render3dtest {

using Rgba = std::array<int, 4>;

class GLTestContext : public ::testing::Test {
protected:
    static constexpr int kSize = 128;

    void SetUp() override
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", m_display.display()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("SESSION_MANAGER", ""));
        ::unsetenv("SESSION_MANAGER");
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);

        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(2, 1);
        format.setDepthBufferSize(24);
        m_surface = std::make_unique<QOffscreenSurface>();
        m_surface->setFormat(format);
        m_surface->create();
        m_context = std::make_unique<QOpenGLContext>();
        m_context->setFormat(format);
        ASSERT_TRUE(m_context->create()) << "no OpenGL context on " << m_display.display();
        ASSERT_TRUE(m_context->makeCurrent(m_surface.get()));
        m_framebuffer = std::make_unique<QOpenGLFramebufferObject>(kSize, kSize,
                                                                   QOpenGLFramebufferObject::CombinedDepthStencil);
        ASSERT_TRUE(m_framebuffer->isValid());
        ASSERT_TRUE(m_framebuffer->bind());
        glViewport(0, 0, kSize, kSize);
    }

    void TearDown() override
    {
        if (m_context && m_context->isValid())
            m_context->makeCurrent(m_surface.get());
        m_framebuffer.reset();
        if (m_context)
            m_context->doneCurrent();
        m_context.reset();
        m_surface.reset();
        m_app.reset();
    }

    // The pixel at (x, y) from the bottom left of the framebuffer.
    static Rgba pixel(int x, int y)
    {
        unsigned char rgba[4] = {0, 0, 0, 0};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    static bool near(const Rgba& actual, const Rgba& expected, int tolerance = 2)
    {
        for (size_t i = 0; i < 4; ++i) {
            if (std::abs(actual[i] - expected[i]) > tolerance)
                return false;
        }
        return true;
    }

    static std::string show(const Rgba& c)
    {
        return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
               std::to_string(c[3]) + ")";
    }

    GLuint framebufferId() const { return m_framebuffer->handle(); }

    testsupport::PrivateDisplay m_display;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    int m_argc = 1;
    char m_name[16] = "render3d_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
};

#define EXPECT_PIXEL_NEAR(x, y, expected)                                                                              \
    do {                                                                                                               \
        const auto actualPixel = pixel(x, y);                                                                          \
        EXPECT_TRUE(near(actualPixel, expected)) << "at (" << (x) << ", " << (y) << "): " << show(actualPixel)         \
                                                 << " expected " << show(expected);                                    \
    } while (0)

} // namespace render3dtest
