/*
 * Links a vertex and a fragment shader into one GL program, or hands out the cached program for
 * the same pair of names, and counts its users. getOrCreate takes over the caller's use of both
 * shaders whatever the outcome: on a cache hit or a failure they are given back at once, otherwise
 * the program holds them until its last release. A program is cached only after it has linked, so
 * a failed pair is tried afresh on the next request. release looks up its cache entry while the
 * shaders are still held, because the key is built from their names.
 */
#include "gui/render3d/OM3DShaderProgram.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OMGL.h"

#include <functional>
#include <vector>

namespace {
constexpr const char* kProgramTag = "OM3DShaderProgram";
}

OM3DShaderProgram::OM3DShaderProgram(std::weak_ptr<OM3DRenderer> renderer, OM3DShader* vertex, OM3DShader* fragment)
    : m_renderer(std::move(renderer)), m_vertex(vertex), m_fragment(fragment)
{
}

OM3DShaderProgram::~OM3DShaderProgram() = default;

// std::hash promises equal results only within one run of the process, so the key must not be
// stored or sent elsewhere.
uint64_t OM3DShaderProgram::cacheKeyOf(const std::string& vertexName, const std::string& fragmentName)
{
    const std::hash<std::string> hash;
    return static_cast<uint64_t>(hash(vertexName)) ^ static_cast<uint64_t>(hash(fragmentName));
}

uint64_t OM3DShaderProgram::cacheKey() const
{
    // A shader pointer is null only after a failed compile; release does not ask for the key then,
    // because no GL program exists yet.
    if (!m_vertex || !m_fragment)
        return 0;
    return cacheKeyOf(m_vertex->getName(), m_fragment->getName());
}

OM3DShaderProgram* OM3DShaderProgram::getOrCreate(const std::weak_ptr<OM3DRenderer>& renderer, OM3DShader* vertex,
                                                  OM3DShader* fragment)
{
    const auto owner = renderer.lock();
    const std::string& vertexName = vertex->getName();
    const std::string& fragmentName = fragment->getName();
    const uint64_t key = cacheKeyOf(vertexName, fragmentName);
    // The lookup inserts a null entry for an unknown key. It reads as a miss next time, is filled
    // after a successful link, and is erased by release when linking fails.
    OM3DShaderProgram* cached = owner ? owner->programCache()[key] : nullptr;
    if (cached) {
        OM3DLogVerbose(kProgramTag, "Reusing program, f:%s, v:%s", fragmentName.c_str(), vertexName.c_str());
        ++cached->m_users;
        // The cached program has its own uses of its shaders, so the two the caller brought are
        // given back.
        vertex->release();
        fragment->release();
        if (OMGL::getInteger(GL_CURRENT_PROGRAM) != static_cast<int>(cached->m_programId)) {
            glUseProgram(cached->m_programId);
            const GLenum error = glGetError();
            if (error != GL_NO_ERROR) {
                // A failure to make the program current is only logged; the caller still gets the
                // program and its added user.
                OM3DLogFatal("OMGL", "%s glGetError:0x%X", "useProgram", error);
                OM3DLogError(kProgramTag, "Failed to reuse program, f:%s, v:%s", fragmentName.c_str(), vertexName.c_str());
            }
        }
        return cached;
    }

    OM3DLogVerbose(kProgramTag, "Compiling program f:%s v:%s", fragmentName.c_str(), vertexName.c_str());
    auto* program = new OM3DShaderProgram(renderer, vertex, fragment);
    // Only success returns from inside this chain; each failing branch falls through to the common
    // clean-up below. Shaders compiled for an earlier program are not compiled again.
    if (!vertex->isCompiled() && !vertex->compile()) {
        // The caller's use of the shader ends here; the program no longer holds it.
        vertex->release();
        program->m_vertex = nullptr;
        OM3DLogError(kProgramTag, "failed to compile vertex shader");
    } else if (!fragment->isCompiled() && !fragment->compile()) {
        fragment->release();
        // Cleared so that the release below gives back the vertex shader alone; a second release
        // of this one could touch a deleted object.
        program->m_fragment = nullptr;
        OM3DLogError(kProgramTag, "failed to compile fragment shader");
    } else if (program->link()) {
        program->readLocations();
        if (owner)
            owner->programCache()[key] = program;
        return program;
    }
    // As the only user, this deletes the program object, the GL program if linking got that far,
    // and the uses of the shaders still held.
    program->release();
    OM3DLogError(kProgramTag, "Failed to compile program");
    return nullptr;
}

// Both shaders must be compiled by now. On failure the program id stays set, and release deletes
// it.
bool OM3DShaderProgram::link()
{
    m_programId = glCreateProgram();
    OMGL::checkError("createProgram");
    if (m_programId == 0)
        return false;
    glAttachShader(m_programId, m_vertex->getShaderId());
    glAttachShader(m_programId, m_fragment->getShaderId());
    glLinkProgram(m_programId);
    GLint status = GL_FALSE;
    glGetProgramiv(m_programId, GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
        return true;
    GLint length = 0;
    glGetProgramiv(m_programId, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        // The reported length already includes the terminator; the extra zeroed byte keeps the
        // text terminated in any case.
        std::vector<char> info(static_cast<size_t>(length) + 1, '\0');
        glGetProgramInfoLog(m_programId, length, nullptr, info.data());
        OM3DLogError(kProgramTag, "Error linking program %s", info.data());
    }
    return false;
}

// Valid only after a successful link, since linking is what assigns the locations. GL answers -1
// for a name the program does not use.
void OM3DShaderProgram::readLocations()
{
    auto attribute = [&](const char* name) { return glGetAttribLocation(m_programId, name); };
    auto uniform = [&](const char* name) { return glGetUniformLocation(m_programId, name); };
    locations.a_uv = attribute("a_uv");
    locations.a_normal = attribute("a_normal");
    locations.a_position = attribute("a_position");
    locations.u_radius = uniform("u_radius");
    locations.u_uvOffset = uniform("u_uvOffset");
    locations.s_texture1 = uniform("s_texture1");
    locations.s_texture2 = uniform("s_texture2");
    locations.s_texture3 = uniform("s_texture3");
    locations.s_texture4 = uniform("s_texture4");
    locations.u_projectionMatrix = uniform("u_projectionMatrix");
    locations.u_modelViewMatrix = uniform("u_modelViewMatrix");
    locations.u_foregroundColor = uniform("u_foregroundColor");
    locations.u_backgroundColor = uniform("u_backgroundColor");
    locations.u_opacity = uniform("u_opacity");
    locations.u_resolution = uniform("u_resolution");
}

bool OM3DShaderProgram::use()
{
    // GL is asked instead of a remembered id, so the check holds even when other code has switched
    // programs in between.
    if (OMGL::getInteger(GL_CURRENT_PROGRAM) == static_cast<int>(m_programId))
        return true;
    glUseProgram(m_programId);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        OM3DLogFatal("OMGL", "%s glGetError:0x%X", "useProgram", error);
        return false;
    }
    return true;
}

int OM3DShaderProgram::getUniformLocation(const std::string& name) const
{
    // Asks GL on each call, unlike the stored locations, so it suits names outside the fixed set.
    return glGetUniformLocation(m_programId, name.c_str());
}

void OM3DShaderProgram::releaseShaders()
{
    if (m_vertex)
        m_vertex->release();
    if (m_fragment)
        m_fragment->release();
    m_vertex = nullptr;
    m_fragment = nullptr;
}

void OM3DShaderProgram::release()
{
    if (m_users <= 0)
        return;
    if (--m_users > 0)
        return;
    // An id of 0 means the program never linked and so was never cached.
    if (m_programId != 0) {
        if (const auto owner = m_renderer.lock()) {
            auto& cache = owner->programCache();
            const auto found = cache.find(cacheKey());
            // Erases this program's own entry or the null one left by a failed getOrCreate;
            // another program stored under the key stays.
            if (found != cache.end() && (found->second == this || !found->second))
                cache.erase(found);
        }
        OMGL::deletePrograms(1, &m_programId);
        m_programId = 0;
    }
    releaseShaders();
    delete this;
}
