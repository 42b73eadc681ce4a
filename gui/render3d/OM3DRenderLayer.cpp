/*
 * Renders its children into a texture and then runs that image through a chain of passes, the last
 * of which draws into the framebuffer that was bound before the layer. draw redirects output to
 * framebuffer A, the children draw, and drawAfterChildren ends the redirection and runs the
 * passes, alternating between A and B. Calls to pushFramebuffer and popFramebuffer must stay
 * paired across these two methods. Passes are added first; init then prepares them and creates the
 * framebuffers, whose names resize keeps while it replaces their storage.
 */
#include "gui/render3d/OM3DRenderLayer.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderPass.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>

namespace {

const char* const kLayerTag = "OM3DRenderLayer";

// Queried once: the GL limit does not change within the process.
GLsizei maxTextureSize()
{
    // The first call needs a current GL context. If the query yields nothing usable, 4096 stands
    // in for the rest of the process.
    static const GLsizei size = [] {
        const int value = OMGL::getInteger(GL_MAX_TEXTURE_SIZE);
        return value > 0 ? value : 4096;
    }();
    return size;
}

void checkStatus()
{
    // An incomplete framebuffer is only logged; the callers carry on.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        OM3DLogError(kLayerTag, "glCheckFramebufferStatus: 0x%X", static_cast<unsigned>(status));
}

void allocateColour(uint32_t texture, uint32_t w, uint32_t h)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    OMGL::checkError("bindTexture");
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, std::min(static_cast<GLsizei>(w), maxTextureSize()),
                 std::min(static_cast<GLsizei>(h), maxTextureSize()), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    OMGL::checkError("texImage2D");
    // Only level 0 is allocated, and GL's default minifying filter expects mipmaps, without which
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    OMGL::checkError("texParameteri");
    glBindTexture(GL_TEXTURE_2D, 0);
}

void allocateDepth(uint32_t renderbuffer, uint32_t w, uint32_t h)
{
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    OMGL::checkError("bindRenderbuffer");
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    OMGL::checkError("renderbufferStorage");
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

// A colour texture (made here) and a 16-bit depth buffer attached to a new
// framebuffer of w x h. The host's framebuffer is bound again afterwards:
// layers are made inside a frame that may be drawing into one of its own.
void createFramebuffer(uint32_t w, uint32_t h, uint32_t& texture, uint32_t& framebuffer, uint32_t& depth)
{
    // Read before anything is bound, so that the last line can put the same framebuffer back.
    const auto previous = static_cast<GLuint>(OMGL::getInteger(GL_FRAMEBUFFER_BINDING));
    texture = OM3DUtils::createTexture();
    allocateColour(texture, w, h);
    glGenFramebuffers(1, &framebuffer);
    OMGL::checkError("createFramebuffer");
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    OMGL::checkError("framebufferTexture2D");
    checkStatus();
    glGenRenderbuffers(1, &depth);
    OMGL::checkError("createRenderbuffer");
    allocateDepth(depth, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    OMGL::checkError("framebufferRenderbuffer");
    checkStatus();
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, previous);
}

const glm::mat4& identity()
{
    // Built once and kept, so the pointers taken from it for the uniform calls stay valid.
    static const glm::mat4 matrix(1.0f);
    return matrix;
}

} // namespace

OM3DRenderLayer::OM3DRenderLayer(std::weak_ptr<OM3DRenderer> renderer) : OM3DRenderable(std::move(renderer))
{
    const auto& viewport = getCamera().getViewportSize();
    m_size = {{viewport[0], viewport[1]}};
}

OM3DRenderLayer::~OM3DRenderLayer()
{
    deleteFramebuffers();
}

std::shared_ptr<OM3DRenderPass> OM3DRenderLayer::addPass(OM3DRenderPass* pass)
{
    // The layer takes ownership of the raw pointer, so it must come from new and be handed over
    // only once. Passes run in the order they were added, and must be added before init, which
    // initialises them and counts them to decide whether framebuffer B is needed.
    std::shared_ptr<OM3DRenderPass> handle(pass);
    m_passes.push_back(handle);
    return handle;
}

bool OM3DRenderLayer::init()
{
    // A side of 2 around the origin spans -1 to 1 in x and y, which fills the viewport under the
    // identity matrices used for the passes.
    OM3DMesh::makeQuad(mesh, 2.0f, 0.0f, 0.0f, 0.0f);
    uploadBuffers();
    m_textureTarget = GL_TEXTURE_2D;
    for (const auto& pass : m_passes) {
        if (!pass->init(rendererHandle())) {
            OM3DLogError(kLayerTag, "Failed to init render pass");
            return false;
        }
    }
    // A second init (after a release) makes the framebuffers anew.
    deleteFramebuffers();
    // deleteFramebuffers leaves this texture alone, so its name is freed here before
    // createFramebuffer overwrites it.
    if (m_textures[0] != 0)
        glDeleteTextures(1, &m_textures[0]);
    createFramebuffer(m_size[0], m_size[1], m_textures[0], m_framebufferA, m_depthA);
    // A single pass reads texture A and draws straight to the outer target; only an intermediate
    // result needs B.
    if (m_passes.size() >= 2)
        createFramebuffer(m_size[0], m_size[1], m_textureB, m_framebufferB, m_depthB);
    return true;
}

bool OM3DRenderLayer::drawsOffScreen() const
{
    // draw and drawAfterChildren both ask this, so the answer must not change in between, or a
    // push would lack its pop. A layer without children skips its passes too.
    return m_enabled && !m_children.empty() && getRenderer() != nullptr;
}

void OM3DRenderLayer::draw(OM3DCamera& camera)
{
    if (!drawsOffScreen())
        return;
    getRenderer()->pushFramebuffer(m_framebufferA);
    checkStatus();
    // Saved before the camera takes on the layer's size; drawAfterChildren needs it to go back.
    m_savedViewport = camera.getViewportSize();
    camera.setViewportSize(m_size[0], m_size[1]);
    // Clearing to transparent black leaves zero alpha wherever no child draws.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    OMGL::checkError("enable");
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void OM3DRenderLayer::drawAfterChildren(OM3DCamera& camera)
{
    if (!drawsOffScreen())
        return;
    const auto renderer = getRenderer();
    // Ends the redirection started in draw, so that texture A can be read without being the
    // current target.
    renderer->popFramebuffer();
    const size_t count = m_passes.size();
    for (size_t i = 0; i < count; ++i) {
        OM3DRenderPass& pass = *m_passes[i];
        const bool even = i % 2 == 0;
        // Each pass reads what the one before it wrote, since sampling a texture while drawing
        // into it is undefined in GL. With three passes, the first goes from A to B, the second
        // from B to A, and the third from A to the outer target.
        const uint32_t source = even ? m_textures[0] : m_textureB;
        const bool last = i + 1 == count;
        if (!last) {
            renderer->pushFramebuffer(even ? m_framebufferB : m_framebufferA);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        } else {
            // The last pass leaves the layer's own size behind and covers the saved viewport.
            camera.setViewportSize(m_savedViewport[0], m_savedViewport[1]);
            glViewport(0, 0, static_cast<GLsizei>(m_savedViewport[0]), static_cast<GLsizei>(m_savedViewport[1]));
        }
        OM3DShaderProgram* program = pass.getProgram();
        if (program) {
            program->use();
            const OM3DProgramLocations& at = program->locations;
            OMGL::uniformMatrix4fv(at.u_projectionMatrix, false, glm::value_ptr(identity()));
            OMGL::uniformMatrix4fv(at.u_modelViewMatrix, false, glm::value_ptr(identity()));
            // This needs the program in use, because uniform calls act on the current one. It also
            // comes before the texture binding, so the source image ends up on unit 0 whatever the
            // pass bound there.
            pass.setUniforms(*this);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, source);
            OMGL::checkError("bindTexture");
            if (at.s_texture1 >= 0)
                glUniform1i(at.s_texture1, 0);
            // An attribute the program does not use has location -1, which would turn into a huge
            // invalid index in the cast.
            if (at.a_position >= 0) {
                glBindBuffer(GL_ARRAY_BUFFER, m_positionBuffer);
                glVertexAttribPointer(static_cast<GLuint>(at.a_position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
                glEnableVertexAttribArray(static_cast<GLuint>(at.a_position));
            }
            if (at.a_uv >= 0) {
                glBindBuffer(GL_ARRAY_BUFFER, m_uvBuffer);
                glVertexAttribPointer(static_cast<GLuint>(at.a_uv), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
                glEnableVertexAttribArray(static_cast<GLuint>(at.a_uv));
            }
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
            OMGL::checkError("bindBuffer");
            // With the depth test off, nothing in the target's depth buffer can hide the quad, and
            // the quad writes no depth.
            glDisable(GL_DEPTH_TEST);
            glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
            OMGL::checkError("drawElements");
            ++OM3DRenderer::drawCallCount;
            glEnable(GL_DEPTH_TEST);
            if (at.a_position >= 0)
                glDisableVertexAttribArray(static_cast<GLuint>(at.a_position));
            if (at.a_uv >= 0)
                glDisableVertexAttribArray(static_cast<GLuint>(at.a_uv));
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            OMGL::checkError("drawPass");
        } else {
            // A pass without a program still owes its setter's contract.
            pass.setUniforms(*this);
        }
        // Matches the push made for an intermediate pass; the last pass made none.
        if (!last)
            renderer->popFramebuffer();
    }
    // With no passes the loop never restores the camera, so it is done here as well.
    camera.setViewportSize(m_savedViewport[0], m_savedViewport[1]);
}

void OM3DRenderLayer::resize(uint32_t width, uint32_t height)
{
    // Clearing the lowest bit rounds each side down to an even number: 801 x 601 becomes 800 x
    // 600.
    m_size = {{width & ~1u, height & ~1u}};
    // Before init there is no texture, and only the size is remembered for it. Afterwards the same
    // names get new storage, so the attachments stay valid but the old contents are lost.
    if (m_textures[0] != 0) {
        allocateDepth(m_depthA, m_size[0], m_size[1]);
        allocateColour(m_textures[0], m_size[0], m_size[1]);
    }
    if (m_textureB != 0) {
        allocateDepth(m_depthB, m_size[0], m_size[1]);
        allocateColour(m_textureB, m_size[0], m_size[1]);
    }
}

void OM3DRenderLayer::deleteFramebuffers()
{
    // Each name is zeroed once deleted, so init, releaseResources and the destructor can all call
    // this in any order without deleting twice.
    for (uint32_t* framebuffer : {&m_framebufferA, &m_framebufferB}) {
        if (*framebuffer != 0)
            glDeleteFramebuffers(1, framebuffer);
        *framebuffer = 0;
    }
    for (uint32_t* depth : {&m_depthA, &m_depthB}) {
        if (*depth != 0)
            glDeleteRenderbuffers(1, depth);
        *depth = 0;
    }
    if (m_textureB != 0)
        glDeleteTextures(1, &m_textureB);
    m_textureB = 0;
}

void OM3DRenderLayer::releaseResources()
{
    deleteFramebuffers();
    for (const auto& pass : m_passes)
        pass->release();
    // Handles returned by addPass may keep the pass objects alive, but the layer no longer runs
    // them; they have to be added again before another init.
    m_passes.clear();
}
