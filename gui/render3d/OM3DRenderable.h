// A node of a scene tree: a mesh in GL buffers, up to four textures, a shader
// program, a transform node and children. The renderer walks the trees: it
// initializes nodes lazily (while NeedsInit is set), updates them once per
// frame and draws them depth first (draw, the children, drawAfterChildren).
//
// Renderables are created with new and owned by shared handles from then on:
// the renderer's addRenderable, or a parent's addChild, wraps the raw
// pointer. Changed and Redraw mean the node is still changing, so the
// renderer wants more frames; they propagate to the ancestors. Everything
// here runs on the render thread; other threads go through the renderer's
// dispatcher.
#pragma once

#include "gui/render3d/OM3DMesh.h"
#include "gui/render3d/OM3DTransformNode.h"
#include "gui/render3d/OM3DTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OM3DRenderable : public std::enable_shared_from_this<OM3DRenderable> {
public:
    enum Flags : uint32_t { Changed = 2, Redraw = 4, NeedsInit = 8 };

    explicit OM3DRenderable(std::weak_ptr<OM3DRenderer> renderer);
    // Runs the base releaseResources.
    virtual ~OM3DRenderable();
    OM3DRenderable(const OM3DRenderable&) = delete;
    OM3DRenderable& operator=(const OM3DRenderable&) = delete;

    // Called once while NeedsInit is set; false stops the renderer's update.
    virtual bool init();
    virtual void update(float seconds);
    // The mesh drawn with the program (nothing without a program).
    virtual void draw(OM3DCamera& camera);
    virtual void drawAfterChildren(OM3DCamera& camera);
    // Sets the per-draw uniforms; true asks the mesh draw for another call.
    virtual bool updateUniforms();
    // Deletes the GL objects, releases the program and detaches the children.
    virtual void releaseResources();
    virtual void attachChild(const std::shared_ptr<OM3DRenderable>& child);
    // Creates the four GL buffers from the mesh arrays (replacing any it made
    // before).
    virtual void uploadBuffers();
    // flags |= bits, on this node and every ancestor.
    virtual void setFlag(uint32_t bits);

    void clearFlag(uint32_t bits) { m_flags &= ~bits; }
    uint32_t getFlags() const { return m_flags; }
    bool hasFlag(uint32_t bits) const { return (m_flags & bits) != 0; }

    // Takes ownership of a new renderable and appends it as a child.
    std::shared_ptr<OM3DRenderable> addChild(OM3DRenderable* child);
    template <class T>
    std::shared_ptr<T> addChildOf(T* child)
    {
        return std::static_pointer_cast<T>(addChild(static_cast<OM3DRenderable*>(child)));
    }
    // Moves `child` here from any parent it had.
    std::shared_ptr<OM3DRenderable> insertChild(const std::shared_ptr<OM3DRenderable>& child);
    void removeChild(const std::shared_ptr<OM3DRenderable>& child);
    // Throws std::bad_weak_ptr when not owned by a shared handle.
    void removeFromParent();

    // The renderer's camera. The renderer must exist: without it a detached
    // default camera is returned and the call logged.
    OM3DCamera& getCamera();
    std::shared_ptr<OM3DRenderer> getRenderer() const { return m_renderer.lock(); }
    const std::weak_ptr<OM3DRenderer>& rendererHandle() const { return m_renderer; }
    std::shared_ptr<OM3DRenderable> getParent() const { return m_parent.lock(); }
    const std::vector<std::shared_ptr<OM3DRenderable>>& getChildren() const { return m_children; }
    OM3DShaderProgram* getProgram() const { return m_program; }
    uint32_t getTexture(int slot) const { return m_textures[static_cast<size_t>(slot)]; }
    // Hands the node a texture name (0 forgets one) without deleting the one
    // it had: a texture shared between nodes is released by one of them.
    void setTexture(int slot, uint32_t texture) { m_textures[static_cast<size_t>(slot)] = texture; }
    int getIndexCount() const { return m_indexCount; }

    // Filled in by subclasses before init.
    OM3DTransformNode transform{true};
    OM3DMeshData mesh;
    std::string name;
    std::string vertexShaderName;
    std::string fragmentShaderName;
    float radius = 1.0f;
    float opacity = 1.0f;
    bool hidden = false;

protected:
    void setProgram(OM3DShaderProgram* program);
    void releaseProgram();
    // The base mesh draw with an explicit camera for the uniforms.
    void meshDraw(OM3DCamera& camera);
    // The camera of the draw in progress (for updateUniforms).
    OM3DCamera* drawCamera() const { return m_drawCamera; }

    std::weak_ptr<OM3DRenderable> m_parent;
    std::vector<std::shared_ptr<OM3DRenderable>> m_children;
    uint32_t m_positionBuffer = 0;
    uint32_t m_indexBuffer = 0;
    uint32_t m_normalBuffer = 0;
    uint32_t m_uvBuffer = 0;
    std::array<uint32_t, 4> m_textures{{0, 0, 0, 0}};
    uint32_t m_textureTarget = om3dgl::kInvalidEnum;
    uint32_t m_drawMode = om3dgl::kTriangles;
    int m_indexCount = 0;

private:
    void releaseBase();
    void deleteBuffers();

    uint32_t m_flags = 0;
    OM3DShaderProgram* m_program = nullptr;
    std::weak_ptr<OM3DRenderer> m_renderer;
    OM3DCamera* m_drawCamera = nullptr;
};
