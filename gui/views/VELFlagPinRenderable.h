// The map pin on the globe: a white pin image with a round window through
// which the flag of the site's country shows. It is a child of the globe,
// stands on the globe's surface at the site, turns with the globe and
// always faces the camera.
//
// A new site hides the pin (it shrinks away), loads the country's flag in
// the background and, once both the hide and the load are done, pops the
// pin up at the new place with a slight overshoot. A flag that cannot be
// loaded shows as a white window. A flag is used only when its pixels cover
// width x height RGBA pixels.
//
// setSite and setCountryFlagUri come from the GUI thread and the rest
// on the render thread, all under the host view's lock; the flag loader's
// completion touches nothing of the pin: it hands the pixels to the render
// thread through the renderer's dispatcher, which delivers them with the
// next frame. The pin's parent (the globe) must outlive its updates.
#pragma once

#include "gui/render3d/OM3DBitmap.h"
#include "gui/render3d/OM3DQuadEntity.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

class VELFlagPinRenderable : public OM3DQuadEntity {
public:
    explicit VELFlagPinRenderable(std::weak_ptr<OM3DRenderer> renderer);
    ~VELFlagPinRenderable() override;

    bool init() override;
    void draw(OM3DCamera& camera) override;
    bool updateUniforms() override;
    void releaseResources() override;

    void setSite(const std::string& countryCode, float latitude, float longitude, int64_t durationMs);
    void setCountryFlagUri(const std::string& countryCode, const std::string& uri);
    void startShowAnimation(int64_t durationMs, float latitude, float longitude);
    void loadFlagImage(const std::string& countryCode, float latitude, float longitude, bool refreshOnly);
    // Places the pin for this frame: the globe's renderer calls it before
    // each update of the scene.
    void updateTransform();
    void uploadPendingFlag();
    // The render thread's end of a flag load: the pixels of `uri` for a
    // country, as the loader decoded them (empty when it failed).
    void deliverFlag(const std::string& uri, const std::string& countryCode, const OM3DBitmap& bitmap);

    float getScale() const { return m_scale; }
    bool isVisible() const { return m_visible; }
    // A flag load has started and its pixels are not delivered yet. Until
    // the loader's thread hands them over no animation stands for it.
    bool isLoadingFlag() const { return m_loadInProgress; }
    const glm::vec3& getPosition() const { return m_position; }
    const std::string& getCurrentFlagUri() const { return m_currentFlagUri; }
    uint32_t getFlagTexture() const { return m_textures[0]; }
    uint32_t getPinTexture() const { return m_textures[1]; }

private:
    void onHide(float progress, bool completed);
    void onShow(float progress, float startLatitude, float startLongitude, OM3DAnimation& animation);

    glm::vec3 m_position{0.0f};
    int64_t m_duration = 0;
    std::shared_ptr<std::vector<uint8_t>> m_pendingPixels;
    int m_pendingWidth = 0;
    int m_pendingHeight = 0;
    std::string m_countryCode;
    std::string m_currentFlagUri;
    float m_latitude = 0.0f;
    float m_longitude = 0.0f;
    bool m_visible = false;
    bool m_bitmapReady = false;
    bool m_refreshOnly = false;
    // The pin went away for a site (hid, or stopped on its way up for
    // another) and has not begun to show since: the next flag delivered
    // brings it up, also one loaded only as a refresh.
    bool m_awaitingShow = false;
    float m_scale = 1.0f;
    std::shared_ptr<OM3DAnimation> m_hideAnimation;
    std::shared_ptr<OM3DAnimation> m_showAnimation;
    // A flag load counts as in progress until its pixels are delivered.
    bool m_loadInProgress = false;
    std::future<void> m_loadFuture;
    std::map<std::string, std::string> m_flagUris;
};
