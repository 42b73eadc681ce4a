// Names shared across the engine's headers. Engine objects are owned through
// shared handles from their creation; om3d::shared_ptr is that handle.
#pragma once

#include <memory>

namespace om3d {
template <class T>
using shared_ptr = std::shared_ptr<T>;
template <class T>
using weak_ptr = std::weak_ptr<T>;
} // namespace om3d

class OM3DAnimation;
class OM3DCamera;
class OM3DParticle;
class OM3DRenderable;
class OM3DRenderer;
class OM3DShader;
class OM3DShaderProgram;
class OM3DSpriteRenderer;
class OM3DTextAtlas;
class OM3DTextEntity;
class OM3DTextureAtlas;
class OM3DTextureAtlasManager;
class OM3DTextureAtlasNode;
class OM3DUIText;

// GL enums the public headers need, without the GL headers.
namespace om3dgl {
constexpr unsigned kInvalidEnum = 0x0500;   // GL_INVALID_ENUM: "no texture target"
constexpr unsigned kTriangles = 0x0004;     // GL_TRIANGLES
constexpr unsigned kTexture2D = 0x0DE1;     // GL_TEXTURE_2D
constexpr unsigned kLinear = 0x2601;        // GL_LINEAR
constexpr unsigned kLuminance = 0x1909;     // GL_LUMINANCE
constexpr unsigned kRgba = 0x1908;          // GL_RGBA
constexpr unsigned kVertexShader = 0x8B31;  // GL_VERTEX_SHADER
constexpr unsigned kFragmentShader = 0x8B30; // GL_FRAGMENT_SHADER
} // namespace om3dgl
