// Site icons: the image the host mapped to a site's brand or registrable
// domain, or two letters of the brand drawn as text, one atlas cell per key
// shared by every site with that key.
#include "gui/views/VELTrackersGraphView.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackersGraphViewPrivate.h"

using namespace VELTrackersGraphShared;

namespace {

// The first `count` characters of UTF-8 text (continuation bytes stay with
// their character).
std::string firstCharacters(const std::string& text, size_t count)
{
    size_t end = 0;
    for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return text.substr(0, end);
}


// "Ex" for "ex...": the first character upper-cased, the second kept.
std::string iconText(const std::string& brand)
{
    const std::string two = firstCharacters(brand, 2);
    if (two.size() < 2)
        return OM3DUtils::toUpper(two);
    const std::string first = firstCharacters(two, 1);
    return OM3DUtils::toUpper(first) + two.substr(first.size());
}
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
    const std::vector<std::string> labels = OM3DUtils::split(site, ".");
    sprite.setLabelScale(sprite.getType() == VELTrackerNodeEntity::UnsafeSite ? 1.0f : 1.4f);
    sprite.setName(site);
    const auto names = splitSiteName(labels);
    const std::string& brand = names.first;
    std::string key = firstCharacters(brand, 2);
    const std::string texture = textureNameForSite(brand, names.second);
    if (!texture.empty())
        key = brand;

    std::shared_ptr<OM3DTextureAtlasNode> icon;
    const auto known = m_iconKeys.find(key);
    if (known != m_iconKeys.end())
        icon = m_siteIconAtlas->getNode(static_cast<uint64_t>(known->second));
    if (!icon) {
        OM3DBitmap bitmap;
        if (!texture.empty()) {
            bitmap = OM3DUtils::loadBitmap(texture, OM3DLoadBitmapOptions(128, 128, 1, true));
            if (!validGraphBitmap(bitmap))
                OM3DLogWarning(kGraphTag, "failed to load specified icon");
        }
        if (!validGraphBitmap(bitmap)) {
            OM3DTextBitmapOptions options;
            options.maxWidth = 64;
            options.maxHeight = 64;
            options.family = "Arial";
            options.size = OM3DUtils::pixelsToPoints(64);
            bitmap = OM3DUtils::textToBitmap(iconText(brand), options);
            if (!validGraphBitmap(bitmap)) {
                OM3DLogError(kGraphTag, "Unable to draw text");
                OM3DLogError(kGraphTag, "No icon for site");
                return false;
            }
        }
        icon = m_siteIconAtlas->addBitmap(bitmap);
        if (!icon)
            return false;
        m_iconKeys[key] = static_cast<int32_t>(icon->id);
    }
    if (!texture.empty())
        sprite.setLabelScale(2.0f);
    sprite.setLabelTexture(icon);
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
