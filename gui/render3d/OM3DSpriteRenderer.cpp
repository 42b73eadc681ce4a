// The sprite renderer's GL side: the batch geometry and the batched draw.
#include "gui/render3d/OM3DSpriteRenderer.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>

namespace {
constexpr const char* kSpriteTag = "OM3DSpriteRenderer";
}

OM3DSpriteRenderer::OM3DSpriteRenderer(std::weak_ptr<OM3DRenderer> renderer)
    : OM3DQuadEntity(std::move(renderer)),
      matrices(std::make_shared<std::vector<glm::mat4>>()),
      uvs(std::make_shared<std::vector<OM3DQuadUVCoordinates>>())
{
    vertexShaderName = "shaders/spriterenderer.vert";
}

OM3DSpriteRenderer::~OM3DSpriteRenderer()
{
    // Needs the GL context to be current, unless releaseResources has already set the id to 0.
    if (m_instanceIdBuffer != 0)
        glDeleteBuffers(1, &m_instanceIdBuffer);
}

std::shared_ptr<OM3DSpriteRenderer> OM3DSpriteRenderer::selfHandle()
{
    // The object must already be owned by a shared handle, so this cannot be used in the
    // constructor.
    return std::static_pointer_cast<OM3DSpriteRenderer>(shared_from_this());
}

// Fills the quad's buffers with batchSize copies of the mesh, so that one indexed draw can cover a
// whole batch. The copies have identical positions; the instance id of each vertex tells them
// apart.
bool OM3DSpriteRenderer::init()
{
    if (!OM3DQuadEntity::init())
        return false;
    m_textureTarget = GL_TEXTURE_2D;
    // A texture set before init is kept.
    if (m_textures[0] == 0)
        m_textures[0] = OM3DUtils::createTexture();

    const size_t vertices = mesh.positions.size() / 3;
    const size_t quadIndices = mesh.indices.size();
    std::vector<float> positions;
    std::vector<uint16_t> indices;
    std::vector<float> instanceIds;
    positions.reserve(mesh.positions.size() * batchSize);
    for (int k = 0; k < batchSize; ++k) {
        positions.insert(positions.end(), mesh.positions.begin(), mesh.positions.end());
        // Each copy refers to its own vertices: with four per quad, index 3 of copy 2 becomes 11.
        // Indices are 16 bits wide, so batchSize times the vertices per quad must not exceed
        // 65536.
        for (uint16_t index : mesh.indices)
            indices.push_back(static_cast<uint16_t>(index + k * vertices));
        // Each vertex carries the place of its quad in the batch: two quads of four vertices give
        // 0 0 0 0 1 1 1 1.
        instanceIds.insert(instanceIds.end(), vertices, static_cast<float>(k));
    }
    // Only gives the buffer its full size, two floats per vertex; the real coordinates arrive with
    // each batch.
    const std::vector<float> zeroUvs(batchSize * vertices * 2, 0.0f);

    // Reuses a buffer that already exists, so a repeated init refills it instead of leaking it.
    auto upload = [](uint32_t& buffer, GLenum target, const void* data, size_t bytes, GLenum usage) {
        if (buffer == 0)
            glGenBuffers(1, &buffer);
        glBindBuffer(target, buffer);
        OMGL::checkError("bindBuffer");
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, usage);
        OMGL::checkError("bufferData");
        glBindBuffer(target, 0);
        OMGL::checkError("bindBuffer");
    };
    upload(m_positionBuffer, GL_ARRAY_BUFFER, positions.data(), positions.size() * sizeof(float), GL_STATIC_DRAW);
    upload(m_indexBuffer, GL_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * sizeof(uint16_t), GL_STATIC_DRAW);
    upload(m_uvBuffer, GL_ARRAY_BUFFER, zeroUvs.data(), zeroUvs.size() * sizeof(float), GL_DYNAMIC_DRAW);
    upload(m_instanceIdBuffer, GL_ARRAY_BUFFER, instanceIds.data(), instanceIds.size() * sizeof(float),
           GL_STATIC_DRAW);

    if (OM3DShaderProgram* program = getProgram()) {
        const GLuint id = program->getProgramId();
        // A name the program lacks gives -1: the attributes are tested for that before use, and GL
        // ignores uniform uploads to it.
        m_instanceIdLocation = glGetAttribLocation(id, "a_instanceId");
        m_uvLocation = glGetAttribLocation(id, "a_uv");
        m_viewMatrixLocation = glGetUniformLocation(id, "u_viewMatrix");
        m_modelMatrixLocation = glGetUniformLocation(id, "u_modelMatrix");
        m_backgroundColorsLocation = glGetUniformLocation(id, "u_backgroundColors");
        m_foregroundColorsLocation = glGetUniformLocation(id, "u_foregroundColors");
    }
    m_quadIndexCount = static_cast<int>(quadIndices);
    // The count for a full batch; updateUniforms replaces it for each batch it prepares.
    m_indexCount = batchSize * m_quadIndexCount;
    return true;
}

// Gives 0 when the particle, its texture node or the node's atlas is missing. The index must lie
// within particles.
uint32_t OM3DSpriteRenderer::atlasTextureOf(size_t index) const
{
    const auto& particle = particles[index];
    const auto node = particle ? particle->getTextureNode() : nullptr;
    return node && node->atlas ? node->atlas->getTexture() : 0;
}

// Sets the state common to all batches, records where the atlas texture changes, and leaves the
// batches to the base draw and updateUniforms. The state is put back at the end.
void OM3DSpriteRenderer::drawAfterChildren(OM3DCamera& camera)
{
    OM3DShaderProgram* program = getProgram();
    if (particles.empty() || !program)
        return;
    // Uniform calls write to the current program, so this comes before all of them.
    program->use();
    // Without depth writes a sprite does not hide what is drawn behind it later, and without
    // culling it shows from both sides.
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    OMGL::checkError("disable");
    if (m_instanceIdLocation >= 0) {
        glBindBuffer(GL_ARRAY_BUFFER, m_instanceIdBuffer);
        OMGL::checkError("bindBuffer");
        glVertexAttribPointer(static_cast<GLuint>(m_instanceIdLocation), 1, GL_FLOAT, GL_FALSE, 0, nullptr);
        OMGL::checkError("vertexAttribPointer");
        glEnableVertexAttribArray(static_cast<GLuint>(m_instanceIdLocation));
        OMGL::checkError("enableVertexAttribArray");
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        OMGL::checkError("bindBuffer");
    }
    const OM3DProgramLocations& at = program->locations;
    // Texture 0 is skipped, which leaves unit 0 to the atlas textures bound batch by batch in
    // updateUniforms.
    auto bindUnit = [&](int sampler, uint32_t texture, int unit) {
        if (sampler < 0 || texture == 0)
            return;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        OMGL::checkError("activeTexture");
        glBindTexture(GL_TEXTURE_2D, texture);
        OMGL::checkError("bindTexture");
        glUniform1i(sampler, unit);
        OMGL::checkError("uniform1i");
    };
    bindUnit(at.s_texture1, m_textures[0], 0);
    bindUnit(at.s_texture2, m_textures[1], 1);
    glActiveTexture(GL_TEXTURE0);
    OMGL::checkError("activeTexture");
    OMGL::uniformMatrix4fv(m_viewMatrixLocation, false, glm::value_ptr(camera.getViewMatrix()));

    // The cursors still stand at the end of the previous frame; left there, updateUniforms would
    // find no particles to draw.
    m_batchStart = 0;
    m_switchCursor = 0;
    m_textureSwitches.clear();
    uint32_t lastTexture = 0;
    for (size_t i = 0; i < particles.size(); ++i) {
        const auto& particle = particles[i];
        if (!particle)
            continue;
        // A particle whose matrix slot is gone is skipped, not thrown over:
        // the draw runs on the render thread, where nothing catches.
        if (!particle->transform.tryUpdateWorldMatrix()) {
            OM3DLogError(kSpriteTag, "particle %d has no matrix slot (index %lld)", static_cast<int>(i),
                         static_cast<long long>(particle->getInstanceIndex()));
            continue;
        }
        // Atlas textures count only when the renderer has no texture of its own in slot 0.
        if (m_textures[0] == 0) {
            const uint32_t texture = atlasTextureOf(i);
            // Records the first index of each run: textures 7, 7, 9, 0, 9 give switches at 0 and
            // 2. A 0 starts no run, so that particle is drawn with the texture before it.
            if (texture != 0 && texture != lastTexture) {
                m_textureSwitches.push_back(static_cast<int>(i));
                lastTexture = texture;
            }
        }
    }

    OM3DRenderable::draw(camera);

    glBindTexture(GL_TEXTURE_2D, 0);
    OMGL::checkError("bindTexture");
    // Later renderables rely on depth writes and culling being on again.
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    OMGL::checkError("enable");
    // An array left enabled would still be read by later draws with other programs.
    if (m_instanceIdLocation >= 0) {
        glDisableVertexAttribArray(static_cast<GLuint>(m_instanceIdLocation));
        OMGL::checkError("disableVertexAttribArray");
    }
    if (m_uvLocation >= 0) {
        glDisableVertexAttribArray(static_cast<GLuint>(m_uvLocation));
        OMGL::checkError("disableVertexAttribArray");
    }
}

// Prepares one batch and tells whether particles remain after it. A batch ends at batchSize, at
// the end of the list or just before the next texture switch, whichever comes first. With ten
// particles, switches at 0 and 4 and room for at least six, the batches are 0 to 3 and 4 to 9.
bool OM3DSpriteRenderer::updateUniforms()
{
    const size_t total = particles.size();
    if (m_batchStart >= total) {
        // With no indices, a draw made after this call puts out nothing.
        m_indexCount = 0;
        return false;
    }
    size_t count = std::min<size_t>(total - m_batchStart, batchSize);
    // The cursor moves only when a batch begins exactly at a switch. A run longer than batchSize
    // therefore continues in the next batch with its texture still bound.
    if (m_switchCursor < m_textureSwitches.size() &&
        static_cast<size_t>(m_textureSwitches[m_switchCursor]) == m_batchStart) {
        ++m_switchCursor;
        glActiveTexture(GL_TEXTURE0);
        OMGL::checkError("activeTexture");
        glBindTexture(GL_TEXTURE_2D, atlasTextureOf(m_batchStart));
        OMGL::checkError("bindTexture");
        if (OM3DShaderProgram* program = getProgram()) {
            glUniform1i(program->locations.s_texture1, 0);
            OMGL::checkError("uniform1i");
        }
    }
    if (m_switchCursor < m_textureSwitches.size()) {
        // The switches ascend and the one at the batch start has been consumed, so next lies
        // beyond the start and the batch keeps at least one particle.
        const auto next = static_cast<size_t>(m_textureSwitches[m_switchCursor]);
        if (next < m_batchStart + count)
            count = std::min<size_t>(next - m_batchStart, batchSize);
    }
    uploadInstanceBatch(m_batchStart, count);
    // Advances even when the upload was refused; otherwise the same batch would come up again
    // without end.
    m_batchStart += count;
    // The index buffer holds the quads in order, so a prefix is enough: four particles of six
    // indices each draw 24.
    m_indexCount = static_cast<int>(count) * m_quadIndexCount;
    return m_batchStart < total;
}

// Matrices, UVs and both colour arrays share one indexing. The bounds are checked against the
// matrices alone, so the others must be at least as long.
void OM3DSpriteRenderer::uploadInstanceBatch(size_t start, size_t count)
{
    if (start >= matrices->size() || start + count > matrices->size()) {
        OM3DLogError(kSpriteTag, "batch %d+%d outside %d instances", static_cast<int>(start), static_cast<int>(count),
                     static_cast<int>(matrices->size()));
        return;
    }
    const auto bytes = static_cast<GLsizeiptr>(count * sizeof(OM3DQuadUVCoordinates));
    glBindBuffer(GL_ARRAY_BUFFER, m_uvBuffer);
    OMGL::checkError("bindBuffer");
    // Null data gives the buffer fresh storage, so the driver need not wait for an earlier batch
    // that still reads the old one.
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
    OMGL::checkError("bufferData");
    // The batch lands at the start of the buffer, where it lines up with instance ids counted from
    // 0.
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, uvs->data() + start);
    OMGL::checkError("bufferData");
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    OMGL::checkError("bindBuffer");
    const auto n = static_cast<GLsizei>(count);
    // Array uniforms are filled from element 0, so instance id k stands for particle start + k.
    glUniform4fv(m_foregroundColorsLocation, n, glm::value_ptr(foregroundColors[start]));
    OMGL::checkError("uniform4fv");
    glUniform4fv(m_backgroundColorsLocation, n, glm::value_ptr(backgroundColors[start]));
    OMGL::checkError("uniform4fv");
    glUniformMatrix4fv(m_modelMatrixLocation, n, GL_FALSE, glm::value_ptr((*matrices)[start]));
    OMGL::checkError("uniformMatrix4fv");
}

void OM3DSpriteRenderer::releaseResources()
{
    OM3DRenderable::releaseResources();
    if (m_instanceIdBuffer != 0)
        glDeleteBuffers(1, &m_instanceIdBuffer);
    // A zero id keeps the destructor from deleting the buffer again and makes the next init
    // generate a new one.
    m_instanceIdBuffer = 0;
    // Locations belong to one linked program, so the old values must not outlive it.
    m_instanceIdLocation = -1;
    m_uvLocation = -1;
}
