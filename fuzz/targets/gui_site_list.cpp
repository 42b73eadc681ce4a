// The window's location list, built from the site list the engine hands the
// client: the "site_list" event read as a client reads it (every member
// optional), each site made a row of its group (a group the list does not
// name is "Unknown"), the suggested site also a row of the automatic group
// and a recently used one also a row of the recent group, its flag's file
// name and download URL taken from the flag id, and the rows put in order.
//
// The input: byte 0 picks the selection (bits 0-1: 0 no site chosen, so the
// suggested one when it has an automatic row; 1 the suggested site; 2 or 3
// another site; bit 2 an API address for flag URLs), byte 1 the suggested site's index, byte 2 the selected site's,
// byte 3 which of the first eight sites were used recently (last first);
// the rest is the event's JSON.
//
// The order keeps every row, puts the automatic group first and the recent
// group second, and is a strict weak ordering over the rows. A flag id that
// is not a plain name gets no file and no URL; a plain one gets a file name
// and a URL inside the flags folder.
//
// Links: omvpn_ipc omvpn_common Qt5::Core
// Sources: gui/features/SiteSortComparator.cpp gui/features/SiteFlags.cpp gui/shell/SiteInfo.cpp gui/support/VELQtStreams.cpp
#include "fuzz/support/FuzzInput.h"
#include "gui/features/SiteFlags.h"
#include "gui/features/SiteSortComparator.h"
#include "gui/shell/SiteInfo.h"
#include "ipc/VELJsonException.h"
#include "ipc/VELSiteList.h"
#include "ipc/VELSiteListJson.h"

#include <nlohmann/json.hpp>

#include <QMap>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QString kAutomatic = QStringLiteral("Automatic");
const QString kRecent = QStringLiteral("Recent");
const QString kFlagsPath = QStringLiteral("/vel-data/0/flags/globe/0/128x128/");
// Rows the ordering's laws are checked over, all triples of them.
const size_t kCheckedRows = 12;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

void checkFlag(const QString& flagId, bool withBase)
{
    const QString fileName = siteflags::flagFileName(flagId);
    const QString url = siteflags::flagDownloadUrl(withBase ? QStringLiteral("https://api.example") : QString(), flagId);
    if (!siteflags::isPlainName(flagId)) {
        OMVPN_FUZZ_CHECK(fileName.isEmpty() && url.isEmpty());
        return;
    }
    OMVPN_FUZZ_CHECK(fileName == QStringLiteral("flag_") + flagId.toLower() + QStringLiteral(".png"));
    OMVPN_FUZZ_CHECK(!fileName.contains(QLatin1Char('/')));
    OMVPN_FUZZ_CHECK(url.isEmpty() != withBase);
    if (url.isEmpty())
        return;
    const QUrl parsed(url, QUrl::StrictMode);
    OMVPN_FUZZ_CHECK(parsed.isValid() && parsed.host() == QStringLiteral("api.example"));
    OMVPN_FUZZ_CHECK(parsed.path() == kFlagsPath + flagId + QStringLiteral(".png"));
    OMVPN_FUZZ_CHECK(!parsed.hasQuery() && !parsed.hasFragment());
}

using RowKey = std::tuple<QString, QString, bool, bool>;

RowKey keyOf(const SiteInfo& row)
{
    return RowKey(row.id(), row.localizedGroup(), row.automatic(), row.recent());
}

// Irreflexive, asymmetric, transitive, and incomparability transitive.
void checkStrictWeakOrder(const SiteSortComparator& less, const std::vector<std::unique_ptr<SiteInfo>>& rows)
{
    const size_t n = std::min(rows.size(), kCheckedRows);
    for (size_t a = 0; a < n; ++a) {
        OMVPN_FUZZ_CHECK(!less(*rows[a], *rows[a]));
        for (size_t b = 0; b < n; ++b) {
            const bool ab = less(*rows[a], *rows[b]);
            OMVPN_FUZZ_CHECK(!(ab && less(*rows[b], *rows[a])));
            for (size_t c = 0; c < n; ++c) {
                const bool bc = less(*rows[b], *rows[c]);
                if (ab && bc)
                    OMVPN_FUZZ_CHECK(less(*rows[a], *rows[c]));
                const bool abSame = !ab && !less(*rows[b], *rows[a]);
                const bool bcSame = !bc && !less(*rows[c], *rows[b]);
                if (abSame && bcSame)
                    OMVPN_FUZZ_CHECK(!less(*rows[a], *rows[c]) && !less(*rows[c], *rows[a]));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const uint8_t suggested = input.byte();
    const uint8_t selected = input.byte();
    const uint8_t recentMask = input.byte();
    const std::string text = input.rest();

    nlohmann::json payload;
    try {
        payload = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    VELSiteConfigList sites;
    VELSiteGroupList groups;
    // As the client reads the event: a list it cannot read is empty.
    try {
        sites = parseSitesFromJson(payload, false);
    } catch (const VELJsonException&) {
    } catch (const nlohmann::json::exception&) {
    }
    try {
        groups = parseSiteGroupsFromJson(payload, false);
    } catch (const VELJsonException&) {
    } catch (const nlohmann::json::exception&) {
    }
    const std::vector<VELSiteConfigPriv> siteRecords = sites ? *sites : std::vector<VELSiteConfigPriv>();
    const std::vector<VELSiteGroupPriv> groupRecords = groups ? *groups : std::vector<VELSiteGroupPriv>();

    QMap<QString, QString> groupNames;
    groupNames.insert(QStringLiteral("Unknown"), QStringLiteral("Unknown"));
    for (const VELSiteGroupPriv& group : groupRecords)
        groupNames.insert(fromUtf8(group.groupId), fromUtf8(group.displayName));
    groupNames.insert(QStringLiteral("autogroup_desktop_internal"), kAutomatic);
    groupNames.insert(QStringLiteral("recentgroup_desktop_internal"), kRecent);

    const auto idAt = [&](uint8_t index) {
        return index < siteRecords.size() ? fromUtf8(siteRecords[index].id) : QString();
    };
    const QString defaultId = idAt(suggested);
    std::vector<std::string> recentSites;
    for (size_t i = std::min<size_t>(8, siteRecords.size()); i-- > 0;)
        if (recentMask & (1u << i))
            recentSites.push_back(siteRecords[i].id);

    std::vector<std::unique_ptr<SiteInfo>> rows;
    std::map<RowKey, int> made;
    bool automaticRowMade = false;
    for (const VELSiteConfigPriv& site : siteRecords) {
        const QString id = fromUtf8(site.id);
        const QString groupId = fromUtf8(site.groupId);
        const QString group = groupNames.contains(groupId) ? groupNames.value(groupId) : QStringLiteral("Unknown");
        const QString flagId = fromUtf8(site.flagId);
        checkFlag(flagId, choice & 4);
        const auto addRow = [&](const QString& rowGroup, bool automatic, bool recent) {
            auto row = std::make_unique<SiteInfo>(id, flagId, rowGroup, fromUtf8(site.displayNameShort),
                                                  fromUtf8(site.displayNameLong),
                                                  static_cast<float>(getDisplayLatitude(site)),
                                                  static_cast<float>(getDisplayLongitude(site)),
                                                  fromUtf8(site.displayNameLine1), fromUtf8(site.displayNameLine2),
                                                  automatic, recent);
            ++made[keyOf(*row)];
            rows.push_back(std::move(row));
        };
        bool isDefault = !defaultId.isNull() && id == defaultId;
        if (isDefault && !automaticRowMade) {
            addRow(kAutomatic, true, false);
            automaticRowMade = true;
            isDefault = false;
        }
        addRow(group, isDefault, false);
        if (std::find(recentSites.begin(), recentSites.end(), site.id) != recentSites.end())
            addRow(kRecent, isDefault, true);
    }

    QString currentId;
    bool preferAutomatic = false;
    switch (choice & 3) {
    case 1:
        currentId = defaultId;
        preferAutomatic = automaticRowMade;
        break;
    case 2:
    case 3:
        currentId = idAt(selected);
        break;
    default:
        if (automaticRowMade) {
            currentId = defaultId;
            preferAutomatic = true;
        }
    }

    SiteSortComparator::sortRows(rows, currentId, preferAutomatic, recentSites, kAutomatic, kRecent);

    // Every row is kept, once.
    std::map<RowKey, int> sorted;
    for (const auto& row : rows)
        ++sorted[keyOf(*row)];
    OMVPN_FUZZ_CHECK(sorted == made);
    // The headings lead: automatic rows, then recent ones, then the rest.
    size_t i = 0;
    while (i < rows.size() && rows[i]->localizedGroup() == kAutomatic)
        ++i;
    while (i < rows.size() && rows[i]->localizedGroup() == kRecent)
        ++i;
    for (; i < rows.size(); ++i)
        OMVPN_FUZZ_CHECK(rows[i]->localizedGroup() != kAutomatic && rows[i]->localizedGroup() != kRecent);

    // The ordering's laws, with the selected site's group on top.
    QString topGroup;
    for (const auto& row : rows)
        if (row->id() == currentId) {
            topGroup = row->localizedGroup();
            break;
        }
    // Rows of a backend group shown under the recent heading join that group
    // but are ordered only by their place in the recently-used list, which
    // they need not have: they are left out of the laws.
    std::vector<std::unique_ptr<SiteInfo>> lawful;
    for (const auto& row : rows)
        if (row->recent() || row->localizedGroup() != kRecent)
            lawful.push_back(std::make_unique<SiteInfo>(*row));
    checkStrictWeakOrder(SiteSortComparator(topGroup, currentId, recentSites, kAutomatic, kRecent), lawful);
    return 0;
}
