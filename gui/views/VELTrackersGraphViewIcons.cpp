// Site labels and icons: every site is named in full under its node (the
// name cut in its middle when long), drawn once per site into the site
// atlas; a site whose brand or registrable domain the host mapped to an
// image shows it in the node's middle, one atlas cell per brand shared by
// every site of that brand.
#include "gui/views/VELTrackersGraphView.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackersGraphViewPrivate.h"

using namespace VELTrackersGraphShared;

namespace {

// A name's image: a line of text this high, at most this wide (a longer
// name loses its middle).
constexpr int kNameHeight = 32;
constexpr int kNameWidth = 256;

} // namespace

std::pair<std::string, std::string> VELTrackersGraphView::splitSiteName(std::vector<std::string> labels)
{
    if (labels.size() < 2) {
        labels.push_back("?");
        labels.push_back("?");
    }
    const size_t n = labels.size();
    std::string brand = labels[n - 2];
    std::string domain;
    if (n >= 3) {
        const std::string suffix = OM3DUtils::toLower(labels[n - 2] + "." + labels[n - 1]);
        if (suffix == "co.uk" || suffix == "com.my" || suffix == "com.sg") {
            brand = labels[n - 3];
            domain = brand + "." + suffix;
        }
    }
    if (domain.empty())
        domain = brand + "." + labels[n - 1];
    return {brand, domain};
}

std::string VELTrackersGraphView::textureNameForSite(const std::string& brand, const std::string& domain)
{
    const std::string lowerBrand = OM3DUtils::toLower(brand);
    const std::string lowerDomain = OM3DUtils::toLower(domain);
    auto it = m_siteTextures.find(lowerBrand);
    if (it != m_siteTextures.end())
        return it->second;
    it = m_siteTextures.find(lowerDomain);
    if (it != m_siteTextures.end())
        return it->second;
    if (m_delegate)
        m_delegate->onCheckSpecialImageForSite(lowerDomain);
    return std::string();
}

bool VELTrackersGraphView::updateSiteIcon(const std::string& site, VELSiteNodeEntity& sprite)
{
    sprite.setName(site);
    // The name: drawn once per site, kept in the atlas for its later calls.
    std::shared_ptr<OM3DTextureAtlasNode> name;
    const auto drawn = m_nameLabels.find(site);
    if (drawn != m_nameLabels.end())
        name = m_siteIconAtlas->getNode(static_cast<uint64_t>(drawn->second));
    if (!name) {
        OM3DTextBitmapOptions options;
        options.maxWidth = kNameWidth;
        options.maxHeight = kNameHeight;
        options.family = "Arial";
        options.size = OM3DUtils::pixelsToPoints(kNameHeight);
        options.elide = true;
        const OM3DBitmap bitmap = OM3DUtils::textToBitmap(site, options);
        if (!validGraphBitmap(bitmap)) {
            OM3DLogError(kGraphTag, "Unable to draw text");
            OM3DLogError(kGraphTag, "No icon for site");
            return false;
        }
        name = m_siteIconAtlas->addBitmap(bitmap);
        if (!name)
            return false;
        m_nameLabels[site] = static_cast<int32_t>(name->id);
    }
    sprite.setNameLabel(name);

    // The brand's image, when the host mapped one.
    const auto names = splitSiteName(OM3DUtils::split(site, "."));
    const std::string& brand = names.first;
    const std::string texture = textureNameForSite(brand, names.second);
    if (texture.empty())
        return true;
    std::shared_ptr<OM3DTextureAtlasNode> icon;
    const auto known = m_iconKeys.find(brand);
    if (known != m_iconKeys.end())
        icon = m_siteIconAtlas->getNode(static_cast<uint64_t>(known->second));
    if (!icon) {
        const OM3DBitmap bitmap = OM3DUtils::loadBitmap(texture, OM3DLoadBitmapOptions(128, 128, 1, true));
        if (!validGraphBitmap(bitmap)) {
            OM3DLogWarning(kGraphTag, "failed to load specified icon");
            return true;
        }
        // Without room for the image the site is still named.
        icon = m_siteIconAtlas->addBitmap(bitmap);
        if (!icon)
            return true;
        m_iconKeys[brand] = static_cast<int32_t>(icon->id);
    }
    sprite.setIcon(icon);
    return true;
}

void VELTrackersGraphView::setSiteTexture(const std::string& siteKey, const std::string& textureName)
{
    const std::string key = OM3DUtils::toLower(siteKey);
    const auto it = m_siteTextures.find(key);
    if (it != m_siteTextures.end() && it->second == textureName)
        return;
    m_siteTextures[key] = textureName;
    for (const auto& site : m_sites) {
        const auto names = splitSiteName(OM3DUtils::split(site.first, "."));
        if (names.first == key || names.second == key) {
            updateSiteIcon(site.first, *site.second->sprite);
            break;
        }
    }
}
