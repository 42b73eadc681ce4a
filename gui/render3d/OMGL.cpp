/*
 * Wraps GL calls so that errors are read close to the call that caused them. The creation and
 * uniform wrappers pass their operation name to checkError, which turns a pending error into a log
 * record. The query wrappers instead drop the error and return zero or an empty string, so callers
 * must treat those results as possibly meaning no answer. The deletion wrapper does neither.
 */
#include "gui/render3d/OMGL.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"

namespace OMGL {

void checkError(const char* operation)
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return;
    if (error == GL_INVALID_OPERATION)
        OM3DLogWarning("OMGL", "%s glGetError:0x%X", operation, error);
    else
        OM3DLogFatal("OMGL", "%s glGetError:0x%X", operation, error);
}

// A count of zero or less gives an empty vector without touching GL. createTexture may call front
// because it asks for one.
std::vector<uint32_t> createTextures(int n)
{
    std::vector<uint32_t> names(n > 0 ? static_cast<size_t>(n) : 0, 0);
    if (names.empty())
        return names;
    glGenTextures(n, names.data());
    checkError("createTextures");
    return names;
}

uint32_t createTexture()
{
    return createTextures(1).front();
}

int getInteger(uint32_t parameter)
{
    GLint value = 0;
    glGetIntegerv(parameter, &value);
    if (value == 0)
        glGetError();
    return value;
}

std::array<int, 2> getInteger2(uint32_t parameter)
{
    GLint values[2] = {0, 0};
    glGetIntegerv(parameter, values);
    if (values[0] == 0)
        glGetError();
    return {values[0], values[1]};
}

std::string getString(uint32_t name)
{
    const GLubyte* text = glGetString(name);
    if (!text) {
        glGetError();
        return std::string();
    }
    // Copied because the characters belong to GL.
    return std::string(reinterpret_cast<const char*>(text));
}

void uniform4fv(int location, const float* values)
{
    glUniform4fv(location, 1, values);
    checkError("uniform4fv");
}

// Reads 16 floats for one matrix, in column order unless transpose is set.
void uniformMatrix4fv(int location, bool transpose, const float* values)
{
    glUniformMatrix4fv(location, 1, transpose ? GL_TRUE : GL_FALSE, values);
    checkError("uniformMatrix4fv");
}

void deletePrograms(int n, const uint32_t* programs)
{
    for (int i = 0; i < n; ++i)
        glDeleteProgram(programs[i]);
}

} // namespace OMGL
