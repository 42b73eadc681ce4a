// One full-screen shader step of a render layer's composition (a blur axis,
// a dimming): a vertex and a fragment shader by resource name and a setter
// for the pass's own uniforms, which the layer calls before each draw.
// Render thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class OM3DRenderer;
class OM3DRenderLayer;
class OM3DShaderProgram;

class OM3DRenderPass {
public:
    using UniformSetter = std::function<void(OM3DRenderLayer&, OM3DRenderPass&)>;

    OM3DRenderPass(std::string vertexShaderName, std::string fragmentShaderName, UniformSetter setter);
    ~OM3DRenderPass();
    OM3DRenderPass(const OM3DRenderPass&) = delete;
    OM3DRenderPass& operator=(const OM3DRenderPass&) = delete;

    // Loads both shaders and takes the renderer's cached program for them;
    // false when none could be had.
    bool init(const std::weak_ptr<OM3DRenderer>& renderer);
    // Drops the setter and the program; init must run again before use.
    void release();

    OM3DShaderProgram* getProgram() const { return m_program; }
    // Calls the setter; an empty one throws std::bad_function_call.
    void setUniforms(OM3DRenderLayer& layer) { m_setter(layer, *this); }

private:
    OM3DShaderProgram* m_program = nullptr;
    UniformSetter m_setter;
    std::string m_vertexShaderName;
    std::string m_fragmentShaderName;
};
