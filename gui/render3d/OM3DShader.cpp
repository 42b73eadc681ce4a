/*
 * Finds or makes a shader by name, expands the includes in its source, compiles it and counts its
 * users. A new shader enters the cache with one user but no source, so loadSource must succeed
 * before compile can. Loading clears the compiled flag, which makes the next compile build a new
 * GL shader instead of returning early. The last release removes the cache entry, deletes the GL
 * shader and then the object itself, so the pointer is dead afterwards.
 */
#include "gui/render3d/OM3DShader.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <sstream>

namespace {

constexpr const char* kShaderTag = "OM3DShader";
constexpr const char* kHeader = "#version 120\n#define OM_APPLE 1\n";
constexpr const char* kInclude = "#include ";

// Drops the last path part after unifying the separators: shaders\lib\a.glsl gives shaders/lib.
std::string directoryOf(const std::string& name)
{
    auto parts = OM3DUtils::split(OM3DUtils::replaceAll(name, "\\", "/"), "/");
    parts.pop_back();
    return OM3DUtils::join(parts, "/");
}

} // namespace

OM3DShader::OM3DShader(std::weak_ptr<OM3DRenderer> renderer, uint32_t type, std::string name)
    : m_renderer(std::move(renderer)), m_type(type), m_name(std::move(name))
{
}

OM3DShader::~OM3DShader() = default;

OM3DShader* OM3DShader::getOrCreate(const std::weak_ptr<OM3DRenderer>& renderer, uint32_t type,
                                    const std::string& name)
{
    const auto owner = renderer.lock();
    if (owner) {
        auto& cache = owner->shaderCache();
        const auto found = cache.find(name);
        // A null entry counts as a miss and is overwritten below.
        if (found != cache.end() && found->second) {
            ++found->second->m_users;
            return found->second;
        }
    }
    auto* shader = new OM3DShader(renderer, type, name);
    // With the renderer gone the shader is still created, but no one else can find it.
    if (owner)
        owner->shaderCache()[name] = shader;
    return shader;
}

std::string OM3DShader::preprocess(const std::string& text, const std::string& directory, int depth)
{
    std::string output;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 9, kInclude) != 0) {
            output += line;
            output += '\n';
            continue;
        }
        // The prefix is nine characters long, so the rest of the line is the quoted name:
        // "lib/a.glsl" read from shaders becomes shaders/lib/a.glsl.
        const std::string path = directory + "/" + OM3DUtils::replaceAll(line.substr(9), "\"", "");
        // An include cycle would never end: the nesting is bounded, and what
        // lies beyond the bound is cut as an unreadable include is.
        if (depth >= kMaxIncludeDepth) {
            OM3DLogError(kShaderTag, "Includes nested deeper than %d at %s", kMaxIncludeDepth, path.c_str());
            break;
        }
        const std::string included = OM3DUtils::readResource(path);
        // An empty include ends the expansion of the current file: the lines before it are kept
        // and those after it dropped, while a file that included this one goes on with its next
        // line.
        if (included.empty()) {
            OM3DLogWarning(kShaderTag, "Empty content from included file %s", path.c_str());
            break;
        }
        output += '\n';
        output += preprocess(included, directoryOf(path), depth + 1);
        output += '\n';
    }
    return output;
}

bool OM3DShader::loadSource(const std::string& name)
{
    const std::string text = OM3DUtils::readResource(name);
    const std::string processed = preprocess(text, directoryOf(name));
    if (processed.empty()) {
        OM3DLogError(kShaderTag, "Failed to process %s", name.c_str());
        return false;
    }
    // The header goes on after the emptiness test, since with it the text would never be empty,
    // and it goes first because GLSL wants #version ahead of other statements.
    m_source = kHeader + processed;
    m_compiled = false;
    return true;
}

bool OM3DShader::compile()
{
    if (m_compiled)
        return true;
    if (m_source.empty()) {
        OM3DLogFatal(kShaderTag, "Shader's source is not set");
        return false;
    }
    // A shader left from a failed compile is replaced, not leaked.
    if (m_shaderId != 0) {
        glDeleteShader(m_shaderId);
        m_shaderId = 0;
    }
    m_shaderId = glCreateShader(m_type);
    OMGL::checkError("createShader");
    if (m_shaderId == 0) {
        OM3DLogError(kShaderTag, "Failed to create shader of type %d", static_cast<int>(m_type));
        return false;
    }
    const GLchar* source = m_source.c_str();
    const GLint length = static_cast<GLint>(m_source.size());
    glShaderSource(m_shaderId, 1, &source, &length);
    glCompileShader(m_shaderId);
    GLint status = GL_FALSE;
    glGetShaderiv(m_shaderId, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        m_compiled = true;
        return true;
    }
    char info[256] = {0};
    // GL cuts the log to 255 characters and a terminator. The failed shader keeps its id, which
    // the next compile or the last release deletes.
    glGetShaderInfoLog(m_shaderId, sizeof(info), nullptr, info);
    OM3DLogErrorString(kShaderTag, info);
    return false;
}

void OM3DShader::release()
{
    if (m_users <= 0)
        return;
    if (--m_users > 0)
        return;
    if (const auto owner = m_renderer.lock()) {
        auto& cache = owner->shaderCache();
        const auto found = cache.find(m_name);
        // The pointer is compared so that a different shader cached under the same name keeps its
        // entry.
        if (found != cache.end() && found->second == this)
            cache.erase(found);
    }
    if (m_shaderId != 0)
        glDeleteShader(m_shaderId);
    m_shaderId = 0;
    m_compiled = false;
    delete this;
}
