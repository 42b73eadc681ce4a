/*
 * Connects a renderable to a shader program chosen by name and keeps that program's two colour
 * uniforms current. init loads both shaders and installs the program made from them, and
 * updateUniforms later sends it the stored colours. The setters store a colour and raise flags;
 * the upload waits for updateUniforms.
 */
#include "gui/render3d/OM3DEntity.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DTypes.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <glm/gtc/type_ptr.hpp>

OM3DEntity::OM3DEntity(std::weak_ptr<OM3DRenderer> renderer) : OM3DRenderable(std::move(renderer)) {}

bool OM3DEntity::init()
{
    // A missing name counts as success and leaves the current program as it is.
    if (vertexShaderName.empty() || fragmentShaderName.empty())
        return true;
    OM3DShader* vertex = OM3DUtils::loadShader(rendererHandle(), om3dgl::kVertexShader, vertexShaderName);
    OM3DShader* fragment = OM3DUtils::loadShader(rendererHandle(), om3dgl::kFragmentShader, fragmentShaderName);
    releaseProgram();
    setProgram(OM3DShaderProgram::getOrCreate(rendererHandle(), vertex, fragment));
    // Success is judged by the program alone, not by the two shader pointers.
    if (!getProgram()) {
        OM3DLogError("OM3DEntity", "Failed to create shader %s %s", vertexShaderName.c_str(),
                     fragmentShaderName.c_str());
        return false;
    }
    return true;
}

bool OM3DEntity::updateUniforms()
{
    const bool again = OM3DRenderable::updateUniforms();
    if (OM3DShaderProgram* program = getProgram()) {
        // A location of -1 means the linked program has no such active uniform, so a shader may
        // use both colours, one or neither.
        if (program->locations.u_foregroundColor >= 0)
            OMGL::uniform4fv(program->locations.u_foregroundColor, glm::value_ptr(m_foregroundColor));
        if (program->locations.u_backgroundColor >= 0)
            OMGL::uniform4fv(program->locations.u_backgroundColor, glm::value_ptr(m_backgroundColor));
    }
    return again;
}

void OM3DEntity::setForegroundColor(const glm::vec4& color)
{
    m_foregroundColor = color;
    setFlag(Changed | Redraw);
}

void OM3DEntity::setBackgroundColor(const glm::vec4& color)
{
    m_backgroundColor = color;
    setFlag(Changed | Redraw);
}
