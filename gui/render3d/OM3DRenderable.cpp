/*
 * Keeps a scene node's links, GL objects and drawing in step. Attaching a child sets its parent,
 * hooks up its transform if that is free and marks the child for init. Releasing undoes the links
 * and zeroes the GL names, so a second release finds nothing left to delete. meshDraw binds the
 * buffers made by uploadBuffers and publishes its camera in m_drawCamera, from which
 * updateUniforms builds the model-view matrix before a draw call.
 */
#include "gui/render3d/OM3DRenderable.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OMGL.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>

OM3DRenderable::OM3DRenderable(std::weak_ptr<OM3DRenderer> renderer) : m_renderer(std::move(renderer))
{
    // No parent is set yet, so the bits stay on this node. Called from a constructor, the virtual
    // setFlag is the base one, not an override.
    setFlag(Changed | Redraw);
    setFlag(NeedsInit);
}

OM3DRenderable::~OM3DRenderable()
{
    // Calls releaseBase because a subclass's part is already destroyed here: its releaseResources
    // override would not run.
    releaseBase();
}

bool OM3DRenderable::init()
{
    return true;
}

void OM3DRenderable::update(float) {}

void OM3DRenderable::draw(OM3DCamera& camera)
{
    meshDraw(camera);
}

void OM3DRenderable::drawAfterChildren(OM3DCamera&) {}

bool OM3DRenderable::updateUniforms()
{
    // m_drawCamera is set only inside meshDraw's loop, so a call from elsewhere changes nothing.
    // The product applies right to left: mesh to world, then world to eye space.
    if (m_program && m_drawCamera) {
        transform.tryUpdateWorldMatrix();
        const glm::mat4 modelView = m_drawCamera->getViewMatrix() * transform.worldMatrix();
        OMGL::uniformMatrix4fv(m_program->locations.u_modelViewMatrix, false, glm::value_ptr(modelView));
    }
    return false;
}

void OM3DRenderable::meshDraw(OM3DCamera& camera)
{
    if (!m_program)
        return;
    OMGL::checkError("draw");
    m_program->use();
    const OM3DProgramLocations& at = m_program->locations;
    OMGL::uniformMatrix4fv(at.u_projectionMatrix, false, glm::value_ptr(camera.getProjectionMatrix()));

    // GL ties the buffer bound here to the attribute when glVertexAttribPointer runs, so the next
    // feed may bind another. Stride 0 means tightly packed values.
    auto feed = [](int location, uint32_t buffer, int size) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        OMGL::checkError("bindBuffer");
        glVertexAttribPointer(static_cast<GLuint>(location), size, GL_FLOAT, GL_FALSE, 0, nullptr);
        OMGL::checkError("vertexAttribPointer");
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        OMGL::checkError("enableVertexAttribArray");
    };
    // GL gives location -1 to a name the program does not use, so negative locations are skipped.
    // The flag is kept to disable the same arrays after the draw.
    const bool normals = at.a_normal >= 0 && m_normalBuffer != 0;
    if (normals)
        feed(at.a_normal, m_normalBuffer, 3);
    const bool uvs = at.a_uv >= 0 && m_uvBuffer != 0;
    if (uvs)
        feed(at.a_uv, m_uvBuffer, 2);
    const bool textured = at.s_texture1 >= 0 && m_textures[0] != 0;
    if (textured) {
        glActiveTexture(GL_TEXTURE0);
        OMGL::checkError("activeTexture");
        glBindTexture(m_textureTarget, m_textures[0]);
        OMGL::checkError("bindTexture");
        glUniform1i(at.s_texture1, 0);
        OMGL::checkError("uniform1i");
    }
    if (at.u_uvOffset >= 0) {
        glUniform2f(at.u_uvOffset, 0.0f, 0.0f);
        OMGL::checkError("uniform2f");
    }
    if (at.u_radius >= 0) {
        glUniform1f(at.u_radius, radius);
        OMGL::checkError("uniform1f");
    }
    if (at.u_opacity >= 0) {
        glUniform1f(at.u_opacity, opacity);
        OMGL::checkError("uniform1f");
    }
    const bool positions = at.a_position >= 0;
    if (positions)
        feed(at.a_position, m_positionBuffer, 3);
    // Has to stay bound through the loop: the null last argument of glDrawElements is an offset
    // into this buffer.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    OMGL::checkError("bindBuffer");

    m_drawCamera = &camera;
    bool again = false;
    // updateUniforms runs before each draw call, so an override can draw the mesh again with other
    // uniforms: returning true, true, false gives three calls. The base version returns false,
    // hence one.
    do {
        again = updateUniforms();
        glDrawElements(m_drawMode, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
        OMGL::checkError("drawElements");
        ++OM3DRenderer::drawCallCount;
    } while (again);
    m_drawCamera = nullptr;

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    OMGL::checkError("bindBuffer");
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    OMGL::checkError("bindBuffer");
    if (textured) {
        glBindTexture(m_textureTarget, 0);
        OMGL::checkError("bindTexture");
    }
    auto disable = [](int location) {
        glDisableVertexAttribArray(static_cast<GLuint>(location));
        OMGL::checkError("disableVertexAttribArray");
    };
    if (positions)
        disable(at.a_position);
    if (normals)
        disable(at.a_normal);
    if (uvs)
        disable(at.a_uv);
    OMGL::checkError("draw");
}

void OM3DRenderable::setProgram(OM3DShaderProgram* program)
{
    // The program held before is not released here; replacing one takes a releaseProgram first.
    m_program = program;
}

void OM3DRenderable::releaseProgram()
{
    if (m_program)
        m_program->release();
    m_program = nullptr;
}

void OM3DRenderable::deleteBuffers()
{
    for (uint32_t* buffer : {&m_positionBuffer, &m_indexBuffer, &m_normalBuffer, &m_uvBuffer}) {
        if (*buffer != 0)
            glDeleteBuffers(1, buffer);
        *buffer = 0;
    }
}

void OM3DRenderable::releaseBase()
{
    releaseProgram();
    transform.removeFromParent();
    // The node's own list is emptied before the children are released, so an override that touches
    // it cannot disturb the loop. The local list keeps the children alive meanwhile.
    const auto children = std::move(m_children);
    m_children.clear();
    for (const auto& child : children) {
        child->releaseResources();
        child->m_parent.reset();
    }
    // Deletes each name still held, so a node that must not delete a shared texture needs its slot
    // set to 0 beforehand.
    for (uint32_t& texture : m_textures) {
        if (texture != 0)
            glDeleteTextures(1, &texture);
        texture = 0;
    }
    deleteBuffers();
}

void OM3DRenderable::releaseResources()
{
    releaseBase();
}

void OM3DRenderable::attachChild(const std::shared_ptr<OM3DRenderable>& child)
{
    child->m_parent = shared_from_this();
    // A transform that already has a parent keeps it, so a node can follow something other than
    // its scene parent.
    if (!child->transform.getParent())
        transform.addChild(&child->transform);
    // Set directly and not through setFlag, which would mark the ancestors for another init as
    // well.
    child->m_flags |= NeedsInit;
}

void OM3DRenderable::uploadBuffers()
{
    // A second upload replaces the buffers of the first.
    deleteBuffers();
    auto upload = [](uint32_t& buffer, GLenum target, const void* data, size_t bytes) {
        glGenBuffers(1, &buffer);
        glBindBuffer(target, buffer);
        OMGL::checkError("bindBuffer");
        glBufferData(target, static_cast<GLsizeiptr>(bytes), bytes ? data : nullptr, GL_STATIC_DRAW);
        OMGL::checkError("bufferData");
        glBindBuffer(target, 0);
        OMGL::checkError("bindBuffer");
    };
    upload(m_positionBuffer, GL_ARRAY_BUFFER, mesh.positions.data(), mesh.positions.size() * sizeof(float));
    upload(m_normalBuffer, GL_ARRAY_BUFFER, mesh.normals.data(), mesh.normals.size() * sizeof(float));
    upload(m_indexBuffer, GL_ELEMENT_ARRAY_BUFFER, mesh.indices.data(), mesh.indices.size() * sizeof(uint16_t));
    upload(m_uvBuffer, GL_ARRAY_BUFFER, mesh.uvs.data(), mesh.uvs.size() * sizeof(float));
    radius = mesh.meshRadius;
    // Counts elements, not bytes: 36 indices upload 72 bytes and give 36. Their 16 bits match
    // GL_UNSIGNED_SHORT in meshDraw.
    m_indexCount = static_cast<int>(mesh.indices.size());
}

void OM3DRenderable::setFlag(uint32_t bits)
{
    m_flags |= bits;
    // The climb ends at the root, whose m_parent is empty. clearFlag does not climb, so an
    // ancestor keeps its bits until they are cleared there.
    if (const auto parent = m_parent.lock())
        parent->setFlag(bits);
}

std::shared_ptr<OM3DRenderable> OM3DRenderable::addChild(OM3DRenderable* child)
{
    return insertChild(std::shared_ptr<OM3DRenderable>(child));
}

std::shared_ptr<OM3DRenderable> OM3DRenderable::insertChild(const std::shared_ptr<OM3DRenderable>& child)
{
    // Leaving the old parent first keeps the node in one list. If that parent is this node, the
    // child moves to the end: inserting a into {a, b} gives {b, a}.
    if (const auto previous = child->m_parent.lock())
        previous->removeChild(child);
    m_children.push_back(child);
    attachChild(child);
    return child;
}

// Only unlinks the child; its GL objects stay, so it can be inserted elsewhere.
void OM3DRenderable::removeChild(const std::shared_ptr<OM3DRenderable>& child)
{
    transform.detachFrom(&child->transform);
    child->m_parent.reset();
    m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
}

void OM3DRenderable::removeFromParent()
{
    // The parent's list may hold the last other owner, so this handle keeps the node alive until
    // removeChild returns.
    const auto self = shared_from_this();
    if (const auto parent = m_parent.lock())
        parent->removeChild(self);
}

OM3DCamera& OM3DRenderable::getCamera()
{
    if (const auto renderer = m_renderer.lock())
        return renderer->getCamera();
    OM3DLogError("OM3DRenderable", "getCamera without a renderer");
    // One camera shared by such calls: a change made through the reference shows in later ones.
    static OM3DCamera detached;
    return detached;
}
