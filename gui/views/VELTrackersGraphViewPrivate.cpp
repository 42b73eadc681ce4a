/*
 * Carries merged tracker data into the drawn graph and answers questions about the graph's
 * entries. A merge queues a copy of its new entries under a mutex; the frame later takes the whole
 * queue, parses each document into reports and feeds them to the view, so the merge callback
 * itself never touches the entry maps. The lookups and the node details read those maps without a
 * lock. The camera helpers turn pixels into positions on the graph's plane.
 */
#include "gui/views/VELTrackersGraphViewPrivate.h"

#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackingDocument.h"

#include <nlohmann/json.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec2.hpp>

#include <cinttypes>

using namespace VELTrackersGraphShared;

namespace {

// The count shown for a link: blocks plus cookies, but at least 1, so an existing link never reads
// as 0. 3 and 2 give 5; 0 and 0 give 1.
uint64_t shownCount(const VELTrackersGraph::LinkEntry& link)
{
    const uint64_t sum = link.blocks + link.cookies;
    return sum == 0 ? 1 : sum;
}
} // namespace

VELTrackersGraphViewPrivate::VELTrackersGraphViewPrivate(VELTrackersGraphView& scene)
    : trackingData(std::make_shared<VELTrackingData>()), owner(scene)
{
}

// Needs the shared pointer that owns this object, so it can't run in the constructor. The
// reference is weak because this object holds trackingData strongly, and a strong one back would
// form a cycle.
void VELTrackersGraphViewPrivate::listen(const std::shared_ptr<VELTrackersGraphViewPrivate>& self)
{
    trackingData->setListener(std::weak_ptr<VELTrackingDataListener>(self));
}

bool VELTrackersGraphViewPrivate::trackingDataWillMerge(VELTrackingData& data)
{
    // Noted before the merge, since afterwards the store no longer tells; applyPendingUpdates uses
    // it to decide on the opening flight.
    dataWasEmpty = !data.hasData();
    return dataWasEmpty;
}

void VELTrackersGraphViewPrivate::trackingDataMerged(VELTrackingData&, const nlohmann::json& newEntries,
                                                     const TrackingMergeStats& stats)
{
    if (stats.added + stats.updated == 0)
        return;
    // The copy makes the queue independent of the caller's document, and it is made before locking
    // so that the mutex covers only the push.
    auto copy = std::make_shared<const nlohmann::json>(newEntries);
    const std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.push_back(std::move(copy));
}

uint64_t VELTrackersGraphViewPrivate::applyPendingUpdates()
{
    std::vector<std::shared_ptr<const nlohmann::json>> pending;
    {
        // The swap empties the shared queue in one short locked step. The documents are applied
        // without the mutex, so building the graph doesn't hold up a merge on the other thread.
        const std::lock_guard<std::mutex> lock(m_pendingMutex);
        pending.swap(m_pending);
    }
    if (pending.empty())
        return 0;
    OM3DLogDebug(kGraphTag, "%d graph data updates", static_cast<int>(pending.size()));
    uint64_t applied = 0;
    for (const auto& document : pending)
        applied += applyTrackingData(*document);
    // The flight aims at the graph's contents, so it starts after the documents are applied, and
    // not when they yielded nothing.
    if (dataWasEmpty && applied != 0)
        owner.doInitialAnimation();
    return applied;
}

// Reads the whole document into local reports before touching the graph, so a refused one leaves
// no half-applied entries.
uint64_t VELTrackersGraphViewPrivate::applyTrackingData(const nlohmann::json& document)
{
    VELTrackingReports reports;
    std::string error;
    if (!readTrackingDocument(document, reports, error)) {
        OM3DLogError(kGraphTag, "tracking document refused: %s", error.c_str());
        return 0;
    }
    for (const VELTrackerReport& report : reports.trackers)
        owner.addTracker(report.site, report.tracker, report.blocks, report.cookies, true);
    for (const VELUnsafeSiteReport& report : reports.unsafeSites)
        owner.addUnsafeSite(report.site, report.count, true);
    return reports.size();
}

// The result is reset first, so a false return leaves nothing from an earlier call. Its trackers
// list holds the far ends of the node's links: sites for a tracker, trackers for a site. An unsafe
// site lists just itself.
bool VELTrackersGraphViewPrivate::fillNodeDetails(const VELTrackerNodeEntity& node,
                                                  VELTrackersGraphViewDelegate::NodeDetails& out) const
{
    out = VELTrackersGraphViewDelegate::NodeDetails();
    switch (node.getType()) {
    case VELTrackerNodeEntity::Tracker: {
        const auto it = owner.m_trackers.find(node.getName());
        if (it == owner.m_trackers.end()) {
            OM3DLogError(kGraphTag, "Can't find entry for site");
            return false;
        }
        for (const auto& link : it->second->links)
            out.trackers.push_back({link.first, shownCount(*link.second)});
        break;
    }
    case VELTrackerNodeEntity::Site: {
        const auto it = owner.m_sites.find(node.getName());
        if (it == owner.m_sites.end()) {
            OM3DLogError(kGraphTag, "Can't find entry for site");
            return false;
        }
        // Sites hold their trackers weakly and the counts live on the tracker's link, so an
        // expired tracker or a missing link is skipped without failing the call.
        for (const auto& weak : it->second->trackers) {
            const auto tracker = weak.lock();
            if (!tracker)
                continue;
            const auto link = tracker->links.find(node.getName());
            if (link != tracker->links.end())
                out.trackers.push_back({tracker->name, shownCount(*link->second)});
        }
        break;
    }
    case VELTrackerNodeEntity::UnsafeSite: {
        const auto it = owner.m_unsafeSites.find(node.getName());
        // Unlike the cases above, a missing entry is no error here: it counts as 0, and 0 is shown
        // as 1.
        const uint64_t count = it == owner.m_unsafeSites.end() ? 0 : it->second->count;
        out.trackers.push_back({node.getName(), count < 2 ? 1 : count});
        break;
    }
    }
    out.nodeType = node.getType();
    out.name = node.getName();
    const auto renderer = node.getRenderer();
    const int64_t index = node.getInstanceIndex();
    if (renderer && index >= 0 && static_cast<size_t>(index) < renderer->backgroundColors.size()) {
        const glm::vec4& colour = renderer->backgroundColors[static_cast<size_t>(index)];
        out.color = {{colour.r, colour.g, colour.b}};
    }
    out.isSelected = selectedNode.get() == &node;
    return true;
}

std::shared_ptr<VELTrackerNodeEntity> VELTrackersGraphViewPrivate::findNodeEntity(int type,
                                                                                  const std::string& name) const
{
    switch (type) {
    case VELTrackersGraphView::Tracker: {
        const auto it = owner.m_trackers.find(name);
        return it == owner.m_trackers.end() ? nullptr : it->second->sprite;
    }
    case VELTrackersGraphView::Site: {
        const auto it = owner.m_sites.find(name);
        return it == owner.m_sites.end() ? nullptr : it->second->sprite;
    }
    case VELTrackersGraphView::UnsafeSite: {
        const auto it = owner.m_unsafeSites.find(name);
        return it == owner.m_unsafeSites.end() ? nullptr : it->second->sprite;
    }
    default:
        return nullptr;
    }
}

PDGraphNode* VELTrackersGraphViewPrivate::findLayoutNode(int type, const std::string& name) const
{
    switch (type) {
    case VELTrackersGraphView::Tracker: {
        const auto it = owner.m_trackers.find(name);
        return it == owner.m_trackers.end() ? nullptr : it->second->node;
    }
    case VELTrackersGraphView::Site: {
        const auto it = owner.m_sites.find(name);
        return it == owner.m_sites.end() ? nullptr : it->second->node;
    }
    case VELTrackersGraphView::UnsafeSite: {
        const auto it = owner.m_unsafeSites.find(name);
        return it == owner.m_unsafeSites.end() ? nullptr : it->second->node;
    }
    default:
        return nullptr;
    }
}

float VELTrackersGraphViewPrivate::randomCoordinate(float range)
{
    // Less the generator's minimum of 1, the values run from 0 to 2147483645, so the quotient
    // stays below 1. For a range of 100, 0 maps to -50 and 1073741824 to 0.
    const auto x = static_cast<double>(random() - std::minstd_rand::min());
    return static_cast<float>(x / 2147483648.0 * static_cast<double>(range) - static_cast<double>(range) / 2.0);
}

// Finds where the pixel's ray meets the plane z = 0. A miss returns the origin, which the caller
// can't tell from a real hit there.
glm::vec3 VELTrackersGraphViewPrivate::screenToWorld(float x, float y) const
{
    glm::vec3 out(0.0f);
    if (!owner.m_renderer->getCamera().screenToPlane(glm::vec2(x, y), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f),
                                                     out)) {
        OM3DLogError(kGraphTag, "Invalid camera position!");
        return glm::vec3(0.0f);
    }
    return out;
}

// Shifts the eye so that its subject lands in the middle of the area the margins leave free. With
// a viewport 1000 wide, ratio 1 and a left margin of 200, centre.x is 400 and shifted.x 600; half
// that distance in world units comes off eye.x, so the scene moves 100 pixels right, to the middle
// of 200 to 1000.
void VELTrackersGraphViewPrivate::applyCenteringMargins(glm::vec3& eye) const
{
    const OM3DCamera& camera = owner.m_renderer->getCamera();
    const auto& viewport = camera.getViewportSize();
    const float ratio = OM3DUtils::getPixelRatio();
    const float left = margins[0] * ratio;
    const float top = margins[1] * ratio;
    const float right = margins[2] * ratio;
    const float bottom = margins[3] * ratio;
    OM3DLogVerbose(kGraphTag, "centering margin vec4(%f, %f, %f, %f)", static_cast<double>(left), static_cast<double>(top),
                   static_cast<double>(right), static_cast<double>(bottom));
    const auto w = static_cast<int64_t>(viewport[0]);
    const auto h = static_cast<int64_t>(viewport[1]);
    const auto l = static_cast<int64_t>(left + right);
    const auto t = static_cast<int64_t>(top + bottom);
    if (w == l || h == t) {
        OM3DLogWarning(kGraphTag, "invalid centering margin vec4(%f, %f, %f, %f), viewport:uvec2(%u, %u)",
                       static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
                       static_cast<double>(bottom), viewport[0], viewport[1]);
        return;
    }
    const glm::vec2 centre(static_cast<float>((w - l) / 2), static_cast<float>((h - t) / 2));
    const glm::vec2 shifted(left - right + centre.x, bottom - top + centre.y);
    glm::vec3 a(0.0f);
    glm::vec3 b(0.0f);
    const glm::vec3 normal(0.0f, 0.0f, 1.0f);
    // Both points are projected for eye.z, the height the eye is heading for, not the camera's
    // present one.
    if (!camera.screenToViewPlane(centre, normal, a, eye.z) || !camera.screenToViewPlane(shifted, normal, b, eye.z))
        return;
    eye.x -= (b.x - a.x) / 2.0f;
    eye.y += (b.y - a.y) / 2.0f;
}

void VELTrackersGraphViewPrivate::setSelectedNode(const std::shared_ptr<VELTrackerNodeEntity>& node)
{
    if (node == selectedNode)
        return;
    selectionRing->transform.removeFromParent();
    selectedNode = node;
    if (!node) {
        // This is the smallest positive normal float, not a negative number: the ring becomes too
        // small to see while its scale stays above zero.
        const float tiny = std::numeric_limits<float>::min();
        selectionRing->transform.localMatrix = glm::scale(glm::mat4(1.0f), glm::vec3(tiny));
        selectionRing->transform.dirty = true;
        return;
    }
    selectionRing->transform.localMatrix = glm::scale(glm::mat4(1.0f), glm::vec3(1.2f));
    node->transform.addChild(&selectionRing->transform);
    const auto renderer = node->getRenderer();
    if (!renderer || node->getInstanceIndex() < 0)
        return;
    // Copied by value before the ring joins the same renderer, since that may rearrange the array;
    // the ring's index is then asked for afresh.
    const glm::vec4 colour = renderer->backgroundColors[static_cast<size_t>(node->getInstanceIndex())];
    renderer->takeParticle(selectionRing, static_cast<size_t>(node->getInstanceIndex()));
    renderer->backgroundColors[static_cast<size_t>(selectionRing->getInstanceIndex())] = colour;
    if (const auto shape = node->getTextureNode())
        selectionRing->setTextureNode(shape);
}
