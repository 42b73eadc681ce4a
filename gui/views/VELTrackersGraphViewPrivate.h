// The tracker graph's private part: the selection and animation state, the
// protection-log documents waiting for the next frame, and the operations on
// the graph's entries that the frame and the view's calls share (documents
// into reports, a node's details, lookups by type and name, start positions,
// screen to plane, centring margins, the selection ring). Only the graph's
// own sources include it.
#pragma once

class VELSiteInfoEntity;

#include "gui/features/VELTrackingDataListener.h"
#include "gui/render3d/OM3DBitmap.h"
#include "gui/views/VELTrackersGraphView.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

// What the graph's sources share: the log tag, the link colour, the float
// tolerance of the layout and camera, and the check of a drawn bitmap.
namespace VELTrackersGraphShared {
inline constexpr const char* kGraphTag = "VELTrackersGraphView";
inline constexpr uint32_t kGraphLineColor = 0xDEDEDEFF;
inline constexpr float kGraphEpsilon = 1.1920929e-7f;

inline bool validGraphBitmap(const OM3DBitmap& bitmap)
{
    return !bitmap.empty() &&
           bitmap.pixels->size() >= static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
}
} // namespace VELTrackersGraphShared

class VELTrackersGraphViewPrivate : public VELTrackingDataListener {
public:
    explicit VELTrackersGraphViewPrivate(VELTrackersGraphView& owner);
    // Registers itself, weakly, as the listener of its tracking data.
    void listen(const std::shared_ptr<VELTrackersGraphViewPrivate>& self);

    bool trackingDataWillMerge(VELTrackingData& data) override;
    void trackingDataMerged(VELTrackingData& data, const nlohmann::json& newEntries,
                            const TrackingMergeStats& stats) override;

    // The frame's part: applies the queued documents, oldest first; returns
    // the entries applied.
    uint64_t applyPendingUpdates();
    // One document; a document of the wrong shape is refused whole (logged)
    // and applies nothing.
    uint64_t applyTrackingData(const nlohmann::json& document);
    bool fillNodeDetails(const VELTrackerNodeEntity& node, VELTrackersGraphViewDelegate::NodeDetails& out) const;
    std::shared_ptr<VELTrackerNodeEntity> findNodeEntity(int type, const std::string& name) const;
    PDGraphNode* findLayoutNode(int type, const std::string& name) const;
    // Uniform in [-range / 2, range / 2) from the graph's own generator.
    float randomCoordinate(float range);
    glm::vec3 screenToWorld(float x, float y) const;
    void applyCenteringMargins(glm::vec3& eye) const;
    void setSelectedNode(const std::shared_ptr<VELTrackerNodeEntity>& node);

    int32_t animationState = VELTrackersGraphView::Idle;
    std::shared_ptr<VELTrackerNodeEntity> selectedNode;
    int64_t lastChangeMs = 0;
    std::shared_ptr<VELTrackingData> trackingData;
    std::array<float, 4> margins{{0.0f, 0.0f, 0.0f, 0.0f}};
    std::minstd_rand random{1};
    bool dataWasEmpty = false;
    std::shared_ptr<OM3DParticle> selectionRing;
    std::shared_ptr<OM3DAnimation> selectionInfoFade;
    // The card under the selected node, and the one under a hovered tracker.
    std::shared_ptr<VELSiteInfoEntity> infoCard;
    std::shared_ptr<VELSiteInfoEntity> hoverCard;
    // As the cards start: the selection info shows until the host hides it.
    bool selectionInfoVisible = true;
    bool detailsDirty = false;
    VELTrackersGraphView& owner;

private:
    // Filled by the merge (GUI thread), emptied by the frame (render thread).
    std::mutex m_pendingMutex;
    std::vector<std::shared_ptr<const nlohmann::json>> m_pending;
};
