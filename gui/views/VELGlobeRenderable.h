// The earth of the globe view: a unit sphere textured with a greyscale cube
// map of the continents, drawn in two colours (land in the foreground
// colour, the rest in the background colour), with a rim in the border
// colour and an edge faded out against the silhouette.
//
// Until the first showLocation it spins about its vertical axis at 12
// degrees a second (by the seconds between frames, whatever the frame
// rate); showLocation ends the spin for good and turns the globe, in one
// eased animation, so that the place faces the camera, which looks along +z
// from (0, 0, -3). The spin and a turn share one animation handle: starting
// one replaces the other. A place at a pole has no "north up" turn: the
// globe then keeps its current orientation.
//
// Latitude and longitude map to the model as
// (cos lat sin lon, sin lat, cos lat cos lon): (0, 0) on +Z, 90 degrees east
// on +X, the north pole on +Y. The flag pin places itself with the same map
// (globeLocationToPoint).
//
// Render thread only, under om3dGlobalMutex (the host view's lock).
#pragma once

#include "gui/render3d/OM3DEntity.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>

// A latitude and longitude in degrees as a point of the unit sphere.
glm::vec3 globeLocationToPoint(float latitude, float longitude);

class VELGlobeRenderable : public OM3DEntity {
public:
    explicit VELGlobeRenderable(std::weak_ptr<OM3DRenderer> renderer);
    ~VELGlobeRenderable() override;

    bool init() override;
    void update(float seconds) override;
    bool updateUniforms() override;
    void releaseResources() override;
    void setBackgroundColor(const glm::vec4& color) override;

    // Degrees; the turn takes durationMs.
    void showLocation(float latitude, float longitude, int64_t durationMs);
    void spinEarthForever(bool on);

    void setBorderColor(const glm::vec4& color);
    const glm::vec4& getBorderColor() const { return m_borderColor; }
    void setBorderWidth(float width);
    float getBorderWidth() const { return m_borderWidth; }

    bool isSpinEnabled() const { return m_spinEnabled; }
    const glm::quat& getTargetOrientation() const { return m_target; }

private:
    void loadCubeMap();

    glm::quat m_target{1.0f, 0.0f, 0.0f, 0.0f};
    glm::quat m_start{1.0f, 0.0f, 0.0f, 0.0f};
    bool m_spinEnabled = true;
    std::shared_ptr<OM3DAnimation> m_animation;
    glm::vec4 m_borderColor{1.0f};
    glm::vec4 m_premultipliedBorderColor{1.0f};
    glm::vec4 m_premultipliedBackgroundColor{0.0f};
    float m_borderWidth = 0.5f;
    int m_normalMatrixLocation = -1;
    int m_borderColorLocation = -1;
    int m_borderWidthLocation = -1;
};
