// One OpenGL scene and its frames: the top-level renderable trees in draw
// order, one camera, the running animations, a text atlas shared by all text
// entities, the caches of compiled shaders and linked programs, a stack of
// bound framebuffers for off-screen layers, per-frame timing statistics and
// an optional frame-rate overlay.
//
// The renderer owns no GL context and no thread. A host calls it on the
// thread where its GL context is current (the render thread): init once,
// then update and draw every frame, resize on size changes, releaseAll when
// GL goes away (the next draw initializes again). The host serializes every
// call. Other threads hand work over only through OM3DRendererDispatcher or
// by starting animations: the animation set is the only locked state.
//
// The renderer is always owned by a shared handle (init and
// enableFPSOverlay(true) throw std::bad_weak_ptr otherwise).
#pragma once

#include "gui/render3d/OM3DTypes.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct OM3DRendererPrivate;

// A process-wide recursive mutex for hosts that share one renderer between
// threads; the engine itself never takes it.
extern std::recursive_mutex om3dGlobalMutex;

class OM3DRenderer : public std::enable_shared_from_this<OM3DRenderer> {
public:
    OM3DRenderer();
    ~OM3DRenderer();
    OM3DRenderer(const OM3DRenderer&) = delete;
    OM3DRenderer& operator=(const OM3DRenderer&) = delete;

    // GL set-up of the scene; creates the text atlas and inits the trees.
    bool init();
    // Runs the animations, then updates the trees; true while more frames are
    // wanted. extraMicros is the host's own per-frame work before the call.
    bool update(int64_t extraMicros, float seconds);
    // Draws the frame (initializing first if needed); true while more frames
    // are wanted.
    bool draw();
    // Clamps the size to 64..the GL maximum, even, and sets the viewport.
    void resize(int width, int height);

    OM3DCamera& getCamera();
    void setClearColor(const glm::vec4& color);
    void setPixelRatio(float ratio);
    float getPixelRatio() const;

    // Takes ownership of a new renderable and appends it to the scene.
    std::shared_ptr<OM3DRenderable> addRenderable(OM3DRenderable* renderable);
    template <class T>
    std::shared_ptr<T> addRenderableOf(T* renderable)
    {
        return std::static_pointer_cast<T>(addRenderable(static_cast<OM3DRenderable*>(renderable)));
    }
    const std::vector<std::shared_ptr<OM3DRenderable>>& getRenderables() const;

    // Any thread. An animation already in the set is not added twice.
    void addAnimation(const std::shared_ptr<OM3DAnimation>& animation);
    bool isAnimating() const { return m_animationCount.load() > 0; }

    void enableFPSOverlay(bool on);
    // Whether the ray through the screen point hits the disc of `radius`
    // around `centre` in the plane z = centre.z.
    bool hitTest(float x, float y, const glm::vec3& centre, float radius);

    // Binds the name to GL_FRAMEBUFFER on top of the stack; pop rebinds the
    // one below and returns the popped name (0, logged, when the stack holds
    // fewer than two entries).
    void pushFramebuffer(uint32_t framebuffer);
    uint32_t popFramebuffer();
    int32_t getCurrentFramebuffer() const;

    // Empty before init.
    std::shared_ptr<OM3DTextAtlas> getTextAtlas() const;
    // Releases every GL resource of the scene and starts over uninitialized
    // with an empty scene; the caches and statistics stay.
    void releaseAll();

    // The caches the shaders and programs keep themselves in (not owning).
    std::map<std::string, OM3DShader*>& shaderCache() { return m_shaderCache; }
    std::map<uint64_t, OM3DShaderProgram*>& programCache() { return m_programCache; }

    // 0 running; 2 a renderable failed its init in update; 3 the text atlas
    // upload failed. It latches until releaseAll.
    int getErrorState() const;
    bool isInitialized() const;
    uint64_t getFrameCount() const { return m_frameCount; }

    // Draw calls of the frame in progress (or the last one drawn).
    static int drawCallCount;

    static void initTree(OM3DRenderable& renderable);
    static bool updateTree(OM3DRenderable& renderable, float seconds);
    static void drawTree(OM3DRenderable& renderable, OM3DCamera& camera);
    // Every descendant counts 1; sprite renderers add their particles.
    static void countTree(const OM3DRenderable& renderable, int& renderables, int& particles);

private:
    void layoutFPSOverlay();
    void updateFPSStatistics();
    void placeFPSOverlay(float margin);

    std::vector<uint32_t> m_framebuffers;
    mutable std::recursive_mutex m_animationLock;
    std::atomic<size_t> m_animationCount{0};
    uint64_t m_frameCount = 0;
    std::array<int64_t, 60> m_updateTimes{};
    std::array<int64_t, 60> m_drawTimes{};
    std::map<std::string, OM3DShader*> m_shaderCache;
    std::map<uint64_t, OM3DShaderProgram*> m_programCache;
    std::shared_ptr<OM3DRendererPrivate> d;
};
