/*
 * Gives a pass its shader program and takes it away again: init loads the two named shaders and
 * swaps in the program made of them, and release, which the destructor also runs, hands it back.
 */
#include "gui/render3d/OM3DRenderPass.h"

#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DTypes.h"
#include "gui/render3d/OM3DUtils.h"

OM3DRenderPass::OM3DRenderPass(std::string vertexShaderName, std::string fragmentShaderName, UniformSetter setter)
    : m_setter(std::move(setter)),
      m_vertexShaderName(std::move(vertexShaderName)),
      m_fragmentShaderName(std::move(fragmentShaderName))
{
}

OM3DRenderPass::~OM3DRenderPass()
{
    release();
}

bool OM3DRenderPass::init(const std::weak_ptr<OM3DRenderer>& renderer)
{
    OM3DShader* vertex = OM3DUtils::loadShader(renderer, om3dgl::kVertexShader, m_vertexShaderName);
    OM3DShader* fragment = OM3DUtils::loadShader(renderer, om3dgl::kFragmentShader, m_fragmentShaderName);
    OM3DShaderProgram* program = OM3DShaderProgram::getOrCreate(renderer, vertex, fragment);
    // A failed init keeps the program of an earlier one. On success the old program is released
    // before it is replaced, so repeated inits leave just one to release.
    if (program) {
        if (m_program)
            m_program->release();
        m_program = program;
    }
    return program != nullptr;
}

void OM3DRenderPass::release()
{
    m_setter = nullptr;
    if (m_program)
        m_program->release();
    m_program = nullptr;
}
