// A linked pair of shaders with the locations of the engine's fixed set of
// attributes and uniforms (-1: the program does not use it).
//
// Programs are reference counted and cached in their renderer under a key
// made from the two shader names (std::hash of each, XOR), so every user of
// the same pair shares one GL program; the cache entry and the GL program go
// with the last user. Render thread only.
#pragma once

#include "gui/render3d/OM3DTypes.h"

#include <cstdint>
#include <string>

struct OM3DProgramLocations {
    int a_position = -1;
    int a_uv = -1;
    int a_normal = -1;
    int u_projectionMatrix = -1;
    int u_modelViewMatrix = -1;
    int s_texture1 = -1;
    int s_texture2 = -1;
    int s_texture3 = -1;
    int s_texture4 = -1;
    int u_radius = -1;
    int u_uvOffset = -1;
    int u_foregroundColor = -1;
    int u_backgroundColor = -1;
    int u_opacity = -1;
    int u_resolution = -1;
};

class OM3DShaderProgram {
public:
    // The cached program for the pair (one more user), or a newly linked one;
    // null when a shader does not compile or the pair does not link. Takes
    // over the one user of each shader the caller holds.
    static OM3DShaderProgram* getOrCreate(const std::weak_ptr<OM3DRenderer>& renderer, OM3DShader* vertex,
                                          OM3DShader* fragment);
    static uint64_t cacheKeyOf(const std::string& vertexName, const std::string& fragmentName);

    bool link();
    virtual void readLocations();
    // Makes the program current (only when it is not already).
    bool use();
    uint32_t getProgramId() const { return m_programId; }
    int getUniformLocation(const std::string& name) const;
    uint64_t cacheKey() const;
    // Drops one user; the last one deletes the GL program and releases both
    // shaders.
    void release();
    int getUsers() const { return m_users; }

    OM3DProgramLocations locations;

protected:
    OM3DShaderProgram(std::weak_ptr<OM3DRenderer> renderer, OM3DShader* vertex, OM3DShader* fragment);
    virtual ~OM3DShaderProgram();

private:
    void releaseShaders();

    std::weak_ptr<OM3DRenderer> m_renderer;
    uint32_t m_programId = 0;
    int m_users = 1;
    OM3DShader* m_vertex;
    OM3DShader* m_fragment;
};
