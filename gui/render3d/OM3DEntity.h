// A renderable that loads its shader program by name in init (both shader
// names set, else it draws nothing) and feeds two colours to the program's
// "u_foregroundColor" and "u_backgroundColor".
#pragma once

#include "gui/render3d/OM3DRenderable.h"

#include <glm/vec4.hpp>

class OM3DEntity : public OM3DRenderable {
public:
    explicit OM3DEntity(std::weak_ptr<OM3DRenderer> renderer);

    bool init() override;
    bool updateUniforms() override;

    virtual bool isHidden() const { return hidden; }
    virtual void setHidden(bool value) { hidden = value; }
    virtual void setForegroundColor(const glm::vec4& color);
    virtual void setBackgroundColor(const glm::vec4& color);
    const glm::vec4& getForegroundColor() const { return m_foregroundColor; }
    const glm::vec4& getBackgroundColor() const { return m_backgroundColor; }

private:
    glm::vec4 m_backgroundColor{0.0f};
    glm::vec4 m_foregroundColor{0.0f};
};
