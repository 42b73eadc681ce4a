// The globe view's scene: the engine renderer, the globe and its flag pin,
// and the rule that decides when a new frame is needed.
//
// The render thread (where the host paints, with the GL context current and
// the target framebuffer bound) calls init, resize, update, draw and
// destroy; the GUI thread hands over locations, flags, colours and the
// border. Every operation holds om3dGlobalMutex, the lock around every
// access to the scene. The host paints while Qt holds the GUI thread, so a
// call from QML never waits for a frame.
//
// The scene is idle when its last update changed nothing and no animation
// runs: the host then draws no new frame until something is handed over or
// the size changes.
#pragma once

#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <string>

class OM3DRenderer;
class VELFlagPinRenderable;
class VELGlobeRenderable;

class GlobeViewRenderer {
public:
    GlobeViewRenderer();
    // Logs "destroy" and destroys the scene: on the render thread, since GL
    // objects go with it.
    ~GlobeViewRenderer();
    GlobeViewRenderer(const GlobeViewRenderer&) = delete;
    GlobeViewRenderer& operator=(const GlobeViewRenderer&) = delete;

    // Render thread.
    bool init();
    void update();
    void draw();
    // Device pixels; a zero width or height is ignored.
    void resize(int width, int height);
    // Drops the globe and the pin and releases every GL object of the scene.
    void destroy();
    bool isIdle() const;

    // GUI thread. setLocation with the site id of the last one and no force
    // changes nothing, whatever the coordinates. The pin hides in half of the
    // globe's turn.
    bool setLocation(const std::string& siteId, const std::string& countryCode, float latitude, float longitude,
                     int64_t durationMs, bool force);
    void setCountryFlagUri(const std::string& countryCode, const std::string& uri);
    void setBackgroundColor(const glm::vec4& color);
    void setForegroundColor(const glm::vec4& color);
    void setBorderColor(const glm::vec4& color);
    void setBorderWidth(float width);
    glm::vec4 getBackgroundColor() const;
    glm::vec4 getForegroundColor() const;
    glm::vec4 getBorderColor() const;
    float getBorderWidth() const;

    // The scene, for tests holding om3dGlobalMutex.
    std::shared_ptr<OM3DRenderer> engineRenderer() const { return m_renderer; }
    std::shared_ptr<VELGlobeRenderable> globe() const { return m_globe; }
    std::shared_ptr<VELFlagPinRenderable> pin() const { return m_pin; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    void noteChange();

    int m_width = 0;
    int m_height = 0;
    bool m_idle = true;
    float m_latitude = 0.0f;
    float m_longitude = 0.0f;
    std::string m_countryCode;
    std::string m_siteId;
    int64_t m_previousUpdate = 0;
    std::shared_ptr<OM3DRenderer> m_renderer;
    std::shared_ptr<VELGlobeRenderable> m_globe;
    std::shared_ptr<VELFlagPinRenderable> m_pin;
};
