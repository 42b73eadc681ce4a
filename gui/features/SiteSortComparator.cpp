/*
 * Decides which of two location rows comes first, and sorts the whole list by that rule. sortRows
 * picks the top group and site from the rows themselves, then builds one comparator with them, the
 * recent ids and the two headings, and hands it to std::stable_sort. The comparison goes from
 * coarse to fine: headings, recent positions, top group, group names, top site, long names; the
 * first step that settles a pair returns.
 */
#include "gui/features/SiteSortComparator.h"

#include "gui/shell/SiteInfo.h"

#include "common/Log.h"
#include "gui/support/VELQtStreams.h"

#include <algorithm>
#include <functional>
#include <utility>

SiteSortComparator::SiteSortComparator(const QString& topGroup, const QString& topSite,
                                       std::vector<std::string> recentSites, const QString& automaticHeading,
                                       const QString& recentHeading)
    : m_topGroup(topGroup),
      m_topSite(topSite),
      m_recentSites(std::move(recentSites)),
      m_automaticHeading(automaticHeading),
      m_recentHeading(recentHeading)
{
}

bool SiteSortComparator::operator()(const SiteInfo& a, const SiteInfo& b) const
{
    const QString groupA = a.localizedGroup();
    const QString groupB = b.localizedGroup();
    const bool headingA = groupA == m_automaticHeading || groupA == m_recentHeading;
    const bool headingB = groupB == m_automaticHeading || groupB == m_recentHeading;
    // Here the groups differ and at least one is a heading. The automatic one wins against
    // anything; failing that, the recent one wins. This runs before the top group is looked at, so
    // the selected site's group can't rise above the headings.
    if (groupA != groupB && (headingA || headingB)) {
        if (groupA == m_automaticHeading)
            return true;
        if (groupB == m_automaticHeading)
            return false;
        return groupA == m_recentHeading;
    }
    if (groupA == m_recentHeading && groupB == m_recentHeading)
        return compareRecent(a, b);

    int order = QString::compare(groupA, groupB, Qt::CaseSensitive);
    if (groupA == m_topGroup && groupB != m_topGroup)
        order = -1;
    // Mirrors the case above, so that swapping a and b swaps the answer: with top group "France",
    // France against Austria is true despite the names, and Austria against France is false.
    if (groupB == m_topGroup && groupA != m_topGroup)
        return false;
    if (order != 0)
        return order < 0;

    const bool topA = a.id() == m_topSite;
    const bool topB = b.id() == m_topSite;
    if (topA != topB)
        return topA;
    return QString::compare(a.displayNameLong(), b.displayNameLong(), Qt::CaseSensitive) < 0;
}

bool SiteSortComparator::compareRecent(const SiteInfo& a, const SiteInfo& b) const
{
    // Each id's first position counts, and the loop stops once both are known. With the list 7, 3,
    // 9, comparing 3 with 9 gives 1 < 2, true; two rows with the same id get equal positions, so
    // neither comes first.
    int positionA = -1;
    int positionB = -1;
    for (size_t i = 0; i < m_recentSites.size(); ++i) {
        const QString id = QString::fromStdString(m_recentSites[i]);
        if (positionA < 0 && id == a.id())
            positionA = static_cast<int>(i);
        if (positionB < 0 && id == b.id())
            positionB = static_cast<int>(i);
        if (positionA >= 0 && positionB >= 0)
            return positionA < positionB;
    }
    return false;
}

void SiteSortComparator::sortRows(std::vector<std::unique_ptr<SiteInfo>>& rows, const QString& siteId,
                                  bool preferAutomatic, const std::vector<std::string>& recentSites,
                                  const QString& automaticHeading, const QString& recentHeading)
{
    QString topGroup;
    QString topSite;
    // Copies the values out of the first matching row before the sort moves the rows; without a
    // match both strings stay as they were.
    const auto take = [&](const std::function<bool(const SiteInfo&)>& wanted) {
        for (const auto& row : rows) {
            if (wanted(*row)) {
                topGroup = row->localizedGroup();
                topSite = row->id();
                return;
            }
        }
    };
    take([&](const SiteInfo& row) { return row.id() == siteId && row.automatic() == preferAutomatic; });
    // Also taken when the matching row has an empty group name. With no automatic row either,
    // topGroup stays empty and no named group is lifted.
    if (topGroup.isEmpty())
        take([](const SiteInfo& row) { return row.automatic(); });
    OM::Log(OM::LogDebug, "sortSites") << "top group name for sort:" + topGroup + ", top site:" + topSite;
    const SiteSortComparator less(topGroup, topSite, recentSites, automaticHeading, recentHeading);
    // A merge sort: it never reads outside the rows, even where the recent
    // ordering leaves rows unordered against each other.
    std::stable_sort(rows.begin(), rows.end(),
                     [&less](const std::unique_ptr<SiteInfo>& a, const std::unique_ptr<SiteInfo>& b) {
                         return less(*a, *b);
                     });
}
