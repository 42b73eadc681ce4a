// The order of the location list: the automatic group first, the recent
// group second (in the order of the recently-used list), then the group of
// the selected site with that site at its head, then the other groups by
// name; inside a group, sites by long name. Groups are told apart only by
// their shown names, so a backend group named like a heading joins it.
//
// A strict weak ordering: the selected site goes first only against a row
// with another id, so its rows (an ordinary and a recent one may share a
// group name) never compare below themselves or each other.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

class SiteInfo;

class SiteSortComparator {
public:
    SiteSortComparator(const QString& topGroup, const QString& topSite, std::vector<std::string> recentSites,
                       const QString& automaticHeading, const QString& recentHeading);

    bool operator()(const SiteInfo& a, const SiteInfo& b) const;
    // Whether a's id stands before b's in the recently-used list; false when
    // either is missing from it.
    bool compareRecent(const SiteInfo& a, const SiteInfo& b) const;

    // Orders the rows in place. The selected site leads its group: its row
    // whose automatic flag is `preferAutomatic`, else the first automatic
    // row, gives the top group and site.
    static void sortRows(std::vector<std::unique_ptr<SiteInfo>>& rows, const QString& siteId, bool preferAutomatic,
                         const std::vector<std::string>& recentSites, const QString& automaticHeading,
                         const QString& recentHeading);

private:
    QString m_topGroup;
    QString m_topSite;
    std::vector<std::string> m_recentSites;
    QString m_automaticHeading;
    QString m_recentHeading;
};
