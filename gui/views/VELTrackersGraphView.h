// The protection-log graph as a scene of the 3D engine: the sites the user
// visited, the trackers seen on them and the malicious sites that were
// blocked, laid out by a force-directed graph and drawn as instanced
// sprites, with selection, camera moves, gestures and animations.
//
// No Qt and no lock of its own: the item that hosts it serialises every
// call (data and selection from the GUI thread, resize, tick and draw from
// the render thread with GL current) and hears back through the delegate,
// on whichever thread made the call that caused it. Documents merged into
// getTrackingData() are queued and applied by the next tick.
//
// Times come from OM3DUtils::nowMs and OM3DUtils::monotonicMicros, so tests
// drive the layout's 5 s and 10 s windows and the animations with their own
// clock.
#pragma once

#include "gui/views/VELTrackersGraphEntries.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OM3DAnimation;
class OM3DEmptyEntity;
class OM3DParticle;
class OM3DRenderLayer;
class OM3DRenderer;
class OM3DSpriteRenderer;
class OM3DTextureAtlas;
class OM3DTextureAtlasNode;
class OM3DGestureHandler;
class PDGraph;
class VELTrackingData;
class VELTrackersGraphView;
class VELTrackersGraphViewPrivate;
class VELSiteNodeEntity;
class VELSiteInfoEntity;
class VELTrackerNodeEntity;

class VELTrackersGraphViewDelegate {
public:
    struct TrackerCount {
        std::string name;
        uint64_t count = 0;
    };
    struct NodeDetails {
        int32_t nodeType = 1;
        std::string name;
        std::array<float, 3> color{{0.0f, 0.0f, 0.0f}};
        std::vector<TrackerCount> trackers;
        bool isSelected = false;
    };

    virtual void onNodeDetails(VELTrackersGraphView& scene, const NodeDetails& details) = 0;
    // A new site has no image mapped for its brand or domain (lower case).
    virtual void onCheckSpecialImageForSite(const std::string& domain) = 0;
    virtual void onNodeClicked(VELTrackersGraphView& scene, int nodeType, const std::string& name) = 0;
    virtual void onAnimationStateChanged(VELTrackersGraphView&, int /*from*/, int /*to*/) {}

protected:
    ~VELTrackersGraphViewDelegate() = default;
};

class VELTrackersGraphView {
public:
    enum NodeType { Tracker = 0, Site = 1, UnsafeSite = 2 };
    enum AnimationState { Idle = 0, InitialAnimation = 1, Selecting = 2, Unselecting = 3, Selected = 4 };
    enum Mode { Desktop = 0, Mobile = 1 };

    struct Config {
        float layerScale = 1.0f;
        uint32_t atlasSize = 1024;
        bool blurEnabled = true;
        int32_t mode = Desktop;
        float pixelRatio = 1.0f;
        float touchRadiusScale = 1.0f;
        bool centerOnSelection = true;
    };

    // One pointer, in device pixels from the top left.
    struct PointerInput {
        int type = 0; // 0 down, 1 move, 2 up
        float x = 0.0f;
        float y = 0.0f;
    };

    // The delegate is required and must outlive the scene.
    VELTrackersGraphView(VELTrackersGraphViewDelegate* delegate, const Config& config);
    // Releases the GL objects: call it where the context that drew is
    // current (or before the first draw).
    ~VELTrackersGraphView();
    VELTrackersGraphView(const VELTrackersGraphView&) = delete;
    VELTrackersGraphView& operator=(const VELTrackersGraphView&) = delete;

    void setConfig(const Config& config);
    const Config& getConfig() const { return m_config; }
    bool resize(int width, int height);
    void tick();
    void draw();

    void addTracker(const std::string& site, const std::string& tracker, uint64_t blocks, uint64_t cookies,
                    bool incremental);
    void addUnsafeSite(const std::string& site, uint64_t count, bool incremental);
    std::shared_ptr<VELTrackingData> getTrackingData() const;
    std::array<float, 4> getCenteringMargins() const;
    void setCenteringMargins(float left, float top, float right, float bottom);
    bool isSelectionInfoVisible() const;
    PDGraphNode* layoutNodeForEntity(const VELTrackerNodeEntity& sprite) const;

    // Selection, camera and gestures.
    void injectManipulationEvent(const std::vector<PointerInput>& inputs);
    bool selectNodeWithName(const std::string& name, int type);
    std::shared_ptr<VELTrackerNodeEntity> nodeAt(float x, float y, bool select);
    bool unselectCurrentSiteAndTrackers();
    // The hover card shows the tracker, fading in over 100 ms.
    void showConnectedNodeInfoForTracker(const std::shared_ptr<VELTrackerNodeEntity>& tracker);
    glm::vec3 translateCamera(const glm::vec3& target, int64_t durationMs, bool withBlur, bool absolute);
    void fitCameraToBounds(float left, float top, float right, float bottom, int64_t durationMs);
    void resetView(int64_t durationMs);
    void stopInitialAnimation();
    void doInitialAnimation();
    void setSelectionInfoVisibility(bool visible, int64_t fadeDurationMs);
    glm::vec3 cameraEye() const;
    void enableFPSOverlay(bool show);

    // Where the last frame put each node's label (a site's name, a
    // tracker's count), in device pixels from the view's top left, with its
    // text and whether it was drawn: for a reader of the view's picture (a
    // check of how its texts read).
    struct LabelPlace {
        std::string text;
        // False for a label too small to read, which is not drawn.
        bool shown = true;
        float left = 0.0f;
        float top = 0.0f;
        float right = 0.0f;
        float bottom = 0.0f;
    };
    std::vector<LabelPlace> labelPlaces();

    // Statistics and the share text.
    void getTrackingStatistics(VELTrackersGraph::TrackingStatistics& out) const;
    std::string getHumanReadableTextStats() const;

    // Site icons: a lower-case site key (brand label or registrable domain)
    // to an image name the engine's loader takes.
    void setSiteTexture(const std::string& key, const std::string& textureName);
    std::map<std::string, std::string> getSiteTextures() const { return m_siteTextures; }
    // (brand label, registrable domain) of a site name's labels.
    static std::pair<std::string, std::string> splitSiteName(std::vector<std::string> labels);

    // For the host and tests.
    int getAnimationState() const;
    std::shared_ptr<VELTrackerNodeEntity> getSelectedNode() const;
    const std::shared_ptr<OM3DRenderer>& getRenderer() const { return m_renderer; }
    // The card under the selected node.
    const std::shared_ptr<VELSiteInfoEntity>& getInfoCard() const;
    // The card under a hovered tracker.
    const std::shared_ptr<VELSiteInfoEntity>& getHoverCard() const;
    const VELTrackersGraph::SiteMap& sites() const { return m_sites; }
    const VELTrackersGraph::TrackerMap& trackers() const { return m_trackers; }
    const VELTrackersGraph::UnsafeSiteMap& unsafeSites() const { return m_unsafeSites; }
    const PDGraph& layout() const { return *m_layout; }
    float getLayoutDamping() const;
    OM3DRenderLayer& baseLayer() const { return *m_baseLayer; }
    OM3DRenderLayer& blurLayer() const { return *m_backgroundItemBlurLayer; }
    const std::map<std::string, int32_t>& iconKeys() const { return m_iconKeys; }

private:
    friend class VELTrackersGraphViewPrivate;

    void initRendering();
    void uploadAtlases();
    void stepLayout();
    // Hides the labels the camera makes too small to read, shows the others.
    void showReadableLabels();
    void applyCameraInertia();
    void clampCamera();
    float cameraBound() const;
    void setAnimationState(int state);
    void sendSelectedNodeDetails();
    bool updateSiteIcon(const std::string& site, VELSiteNodeEntity& sprite);
    std::string textureNameForSite(const std::string& brand, const std::string& domain);
    void setupAnimationForNewNode(const std::shared_ptr<VELTrackerNodeEntity>& sprite);
    void handlePointer(int type, float x, float y);
    void hoverTrackers(float x, float y);
    void onGesture(int type, const std::vector<PointerInput>& inputs, float pinchDelta);
    void onSelected(const std::shared_ptr<VELTrackerNodeEntity>& node);
    void joinSelection(const std::shared_ptr<VELTrackerNodeEntity>& node, const std::shared_ptr<VELTrackerNodeEntity>& c,
                       VELTrackersGraph::LinkEntry& link, float box[4]);
    void finishUnselect(const std::shared_ptr<VELTrackerNodeEntity>& node);
    void stopCameraAnimation(const char* reason);
    glm::vec3 layoutFitGoal(float left, float top, float right, float bottom) const;
    void layoutBounds(float& left, float& top, float& right, float& bottom) const;
    void setBaseBlur(float blur);
    void setBackgroundBlur(float blur);

    std::shared_ptr<OM3DRenderer> m_renderer;
    std::shared_ptr<VELTrackersGraphViewPrivate> d;
    int64_t m_lastFrameWorkMicros = 0;
    std::shared_ptr<OM3DSpriteRenderer> m_siteNodeRenderer;
    std::shared_ptr<OM3DSpriteRenderer> m_lineRenderer;
    std::shared_ptr<OM3DSpriteRenderer> m_trackerNodeRenderer;
    std::shared_ptr<OM3DSpriteRenderer> m_selectedTrackerLineRenderer;
    std::shared_ptr<OM3DSpriteRenderer> m_selectedTrackerNodeRenderer;
    std::shared_ptr<OM3DSpriteRenderer> m_selectedSiteRenderer;
    std::shared_ptr<OM3DRenderLayer> m_baseLayer;
    std::shared_ptr<OM3DRenderLayer> m_backgroundItemBlurLayer;
    VELTrackersGraph::SiteMap m_sites;
    VELTrackersGraph::TrackerMap m_trackers;
    VELTrackersGraph::UnsafeSiteMap m_unsafeSites;
    // Brand (as the site's name has it) -> atlas node id of its image.
    std::map<std::string, int32_t> m_iconKeys;
    // Site name -> atlas node id of the image of its name.
    std::map<std::string, int32_t> m_nameLabels;
    std::shared_ptr<OM3DEmptyEntity> m_overlayRoot;
    PDGraphNode* m_rootNode = nullptr;
    bool m_glInitialized = false;
    float m_backgroundBlur = 0.0f;
    float m_baseBlur = 0.0f;
    int64_t m_previousFrameMicros = 0;
    int32_t m_pendingAppearCount = 0;
    VELTrackersGraphViewDelegate* m_delegate = nullptr;
    std::unique_ptr<PDGraph> m_layout;
    // Interaction.
    bool m_panning = false;
    bool m_panMoved = false;
    std::shared_ptr<VELTrackerNodeEntity> m_draggedNode;
    bool m_nodeDragMoved = false;
    float m_lastX = 0.0f;
    float m_lastY = 0.0f;
    std::shared_ptr<OM3DAnimation> m_cameraAnimation;
    glm::vec3 m_cameraGoal{0.0f};
    std::shared_ptr<OM3DAnimation> m_hoverCardAnimation;
    std::shared_ptr<OM3DAnimation> m_selectionAnimation;
    std::shared_ptr<OM3DAnimation> m_initialAnimation;
    glm::vec3 m_cameraVelocity{0.0f};
    std::unique_ptr<OM3DTextureAtlas> m_shapeAtlas;
    std::unique_ptr<OM3DTextureAtlas> m_siteIconAtlas;
    std::unique_ptr<OM3DTextureAtlas> m_trackerLabelAtlas;
    std::shared_ptr<OM3DTextureAtlasNode> m_unsafeBg;
    std::shared_ptr<OM3DTextureAtlasNode> m_siteOrTrackerBg;
    std::shared_ptr<OM3DTextureAtlasNode> m_unsafeBugBg;
    std::unique_ptr<OM3DGestureHandler> m_gestureHandler;
    std::map<std::string, std::string> m_siteTextures;
    Config m_config;
};
