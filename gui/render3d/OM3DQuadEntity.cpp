/*
 * Builds a unit quad on construction, uploads it in init and turns two GL tests off around its
 * draw.
 */
#include "gui/render3d/OM3DQuadEntity.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OMGL.h"

OM3DQuadEntity::OM3DQuadEntity(std::weak_ptr<OM3DRenderer> renderer) : OM3DEntity(std::move(renderer))
{
    vertexShaderName = "shaders/basic.vert";
    fragmentShaderName = "shaders/basic.frag";
    OM3DMesh::makeQuad(mesh, 1.0f, 0.0f, 0.0f, 0.0f);
}

bool OM3DQuadEntity::init()
{
    const bool result = OM3DEntity::init();
    // The upload happens even when the shaders failed; the result still reports that failure.
    uploadBuffers();
    return result;
}

void OM3DQuadEntity::draw(OM3DCamera& camera)
{
    glDisable(GL_DEPTH_TEST);
    OMGL::checkError("disable");
    glDisable(GL_CULL_FACE);
    OMGL::checkError("disable");
    OM3DRenderable::draw(camera);
    // Both states are switched on here whatever they were before the call.
    glEnable(GL_DEPTH_TEST);
    OMGL::checkError("enable");
    glEnable(GL_CULL_FACE);
    OMGL::checkError("enable");
}
