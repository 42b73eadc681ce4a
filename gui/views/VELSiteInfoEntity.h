// The card under the selected node of the tracker graph, in screen space:
// for a site its name in the site's colour over a line counting its
// trackers; for a tracker or an unsafe site only its name. The graph scene
// tells it which node to follow and how opaque to be. Render thread only
// (the view's lock held); cards are never drawn nested, since the camera
// they save for their screen-space subtree is one shared pair of points.
#pragma once

#include "gui/render3d/OM3DRenderable.h"

#include <memory>

class OM3DQuadEntity;
class OM3DTextEntity;
class VELTrackerNodeEntity;

class VELSiteInfoEntity : public OM3DRenderable {
public:
    explicit VELSiteInfoEntity(std::weak_ptr<OM3DRenderer> renderer);
    ~VELSiteInfoEntity() override;

    bool init() override;
    void update(float seconds) override;
    void draw(OM3DCamera& camera) override;
    void drawAfterChildren(OM3DCamera& camera) override;

    // A site node, or none to hide the card.
    void setSite(const std::shared_ptr<VELTrackerNodeEntity>& site);
    // A tracker or unsafe-site node, or none to hide the card.
    void setTracker(const std::shared_ptr<VELTrackerNodeEntity>& node);
    void setOpacity(float opacity);
    float getOpacity() const { return opacity; }
    void setSelectionInfoVisible(bool visible);
    bool isSelectionInfoVisible() const { return m_selectionInfoVisible; }

    const std::shared_ptr<VELTrackerNodeEntity>& site() const { return m_site; }
    const std::shared_ptr<VELTrackerNodeEntity>& tracker() const { return m_tracker; }
    const std::shared_ptr<OM3DTextEntity>& title() const { return m_title; }
    const std::shared_ptr<OM3DTextEntity>& subtitle() const { return m_subtitle; }
    const std::shared_ptr<OM3DQuadEntity>& background() const { return m_background; }

    static constexpr float kBaseTextSize = 27.0f;

private:
    void hide();
    void applyVisibility();
    std::shared_ptr<OM3DTextEntity> makeText(OM3DTransformNode& anchor);

    std::shared_ptr<VELTrackerNodeEntity> m_site;
    std::shared_ptr<VELTrackerNodeEntity> m_tracker;
    OM3DTransformNode m_titleAnchor{true};
    OM3DTransformNode m_subtitleAnchor{true};
    std::shared_ptr<OM3DTextEntity> m_title;
    std::shared_ptr<OM3DTextEntity> m_subtitle;
    std::shared_ptr<OM3DQuadEntity> m_background;
    bool m_selectionInfoVisible = true;
};
