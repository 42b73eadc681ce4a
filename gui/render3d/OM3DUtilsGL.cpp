// Textures, shader loading and the resources shader sources come from.
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <QFile>
#include <QString>

#include <mutex>

// The engine's own shaders are compiled into this library; a static
// library's resources are registered only when asked for by name.
static void initEngineResources()
{
    // The macro declares a function at global scope, so it cannot be used inside a namespace. That
    // is why this helper stands outside OM3DUtils.
    Q_INIT_RESOURCE(render3d_shaders);
}

namespace OM3DUtils {

namespace {
constexpr const char* kUtilsGLTag = "OM3DUtils";
}

// Needs a current GL context. The new texture has no image yet and is left unbound; texture 0 ends
// up bound to GL_TEXTURE_2D on the active unit, whatever was bound there before.
uint32_t createTexture()
{
    const uint32_t name = OMGL::createTexture();
    if (name == 0) {
        OM3DLogError(kUtilsGLTag, "Failed to create texture");
        return 0;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    OMGL::checkError("bindTexture");
    // GL's default minification filter expects mipmaps. Without this line a texture given only
    // level 0 would be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    OMGL::checkError("bindTexture");
    return name;
}

// Fills level 0 of whatever texture the caller has bound to the target; no texture is bound here.
// Returns false, with that texture untouched, when the bitmap has no area.
bool loadTexture(const std::string& path, uint32_t target, uint32_t format, bool bottomRowFirst)
{
    OM3DLogInfo(kUtilsGLTag, "loading texture %s", path.c_str());
    int components = GL_INVALID_VALUE;
    switch (format) {
    case GL_RGB: components = 3; break;
    case GL_RGBA: components = 4; break;
    case GL_LUMINANCE: components = 1; break;
    default: OM3DLogError(kUtilsGLTag, "Invalid component count %d", static_cast<int>(format)); break;
    }
    const OM3DBitmap bitmap = loadBitmap(path, OM3DLoadBitmapOptions(0, 0, components, bottomRowFirst));
    if (bitmap.width * bitmap.height == 0) {
        OM3DLogError(kUtilsGLTag, "error loading texture %s", path.c_str());
        return false;
    }
    // Only pixels that cover the whole image are handed over: GL reads
    // width x height x components bytes from the pointer.
    const size_t needed =
        static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * static_cast<size_t>(components);
    // A 3 x 2 GL_RGB image needs 18 bytes. With fewer, the null pointer makes GL allocate the
    // storage without filling it, and the result is still true.
    const void* data = bitmap.pixels && bitmap.pixels->size() >= needed ? bitmap.pixels->data() : nullptr;
    // The rows are packed without padding.
    const int alignment = OMGL::getInteger(GL_UNPACK_ALIGNMENT);
    // At an alignment of 4, GL would look for the second row of a 3-pixel GL_RGB image at byte 12,
    // but it starts at byte 9.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, 0, static_cast<GLint>(format), bitmap.width, bitmap.height, 0, format, GL_UNSIGNED_BYTE, data);
    OMGL::checkError("texImage2D");
    // The unpack alignment is context-wide state, so the earlier value is put back. A refused
    // query reads as 0, and then GL's initial value of 4 is used.
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment > 0 ? alignment : 4);
    OMGL::checkError("loadTexture");
    return true;
}

// A compiled shader is returned at once, without reading its source again. The object is also
// returned when loading or compiling fails, so callers must ask isCompiled instead of testing for
// null.
OM3DShader* loadShader(const std::weak_ptr<OM3DRenderer>& renderer, uint32_t type, const std::string& name)
{
    OM3DShader* shader = OM3DShader::getOrCreate(renderer, type, name);
    if (shader->isCompiled())
        return shader;
    if (!shader->loadSource(name))
        OM3DLogError(kUtilsGLTag, "Failed to load shader %s", name.c_str());
    else if (!shader->compile())
        OM3DLogError(kUtilsGLTag, "Failed to compile shader %s", name.c_str());
    return shader;
}

// Returns the bytes unchanged. A resource that cannot be opened and an empty one both give an
// empty string; only the first is logged.
std::string readResource(const std::string& name)
{
    // Threads that arrive during the first call wait here until registration is done, so none of
    // them looks for a file too early.
    static std::once_flag registered;
    std::call_once(registered, initEngineResources);
    const QString path = QStringLiteral(":/") + QString::fromStdString(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OM3DLogError(kUtilsGLTag, "File not found:%s", path.toUtf8().constData());
        return std::string();
    }
    return file.readAll().toStdString();
}

} // namespace OM3DUtils
