// One compiled vertex or fragment shader, loaded by resource name. Its source
// is a fixed header ("#version 120", "#define OM_APPLE 1") followed by the
// file with its "#include " lines expanded (each the name in double quotes,
// relative to the including file's folder, at the very first column; nesting
// stops at 16 levels).
//
// Shaders are reference counted and cached by name in their renderer; the
// cache entry goes with the last user. Render thread only.
#pragma once

#include "gui/render3d/OM3DTypes.h"

#include <cstdint>
#include <string>

class OM3DShader {
public:
    // The renderer's cached shader of that name with one more user (whatever
    // its type), or a new one (one user) entered in the cache.
    static OM3DShader* getOrCreate(const std::weak_ptr<OM3DRenderer>& renderer, uint32_t type,
                                   const std::string& name);

    // Reads, expands and stores the source; false (logged) when nothing is left.
    bool loadSource(const std::string& name);
    bool compile();
    // Drops one user; the last one deletes the GL shader and the object.
    void release();

    uint32_t getShaderId() const { return m_shaderId; }
    uint32_t getType() const { return m_type; }
    const std::string& getName() const { return m_name; }
    const std::string& getSource() const { return m_source; }
    bool isCompiled() const { return m_compiled; }
    int getUsers() const { return m_users; }

    // The expansion of "#include " lines in `text`, read against `directory`.
    static std::string preprocess(const std::string& text, const std::string& directory, int depth = 0);
    static constexpr int kMaxIncludeDepth = 16;

private:
    OM3DShader(std::weak_ptr<OM3DRenderer> renderer, uint32_t type, std::string name);
    ~OM3DShader();

    std::weak_ptr<OM3DRenderer> m_renderer;
    uint32_t m_shaderId = 0;
    uint32_t m_type;
    std::string m_source;
    std::string m_name;
    int m_users = 1;
    bool m_compiled = false;
};
