import QtQuick 2.12
import QtQuick.Controls 2.12
import "../components"
import "../theme"

// The location list as the site model orders and groups it (the automatic
// entry, the recent locations, then every location by its group). The
// chosen location is the one row marked; choosing a row tells the
// controller and goes back to the main screen.
Item {
    id: page
    property var root
    // The recent locations as the controller lists them apart; the site
    // model carries them as its recent group, which the list shows.
    property var recentSites: null

    // The row of the site model that holds the choice: the row the
    // controller names while it holds the chosen id, else the first plain
    // row with that id.
    readonly property int chosenRow: {
        var sites = root.pSiteList
        var id = root.pSelectedSiteId
        var index = root.pCurrentSiteIndex
        if (!sites || id === "")
            return -1
        var row = index >= 0 ? sites.get(index) : null
        if (row && row.id === id)
            return index
        return sites.getItemIndexBySiteId(id, false, false)
    }

    function choose(site, row, fromRecent) {
        root.pCurrentSiteIndex = row
        root.siteChanged(site.id, fromRecent, site.automatic)
        root.pCurrentPage = 0
    }

    // The list opens where the choice is, its row in the middle of the view
    // (or as far as the list goes). A first placing makes the rows around
    // the choice, whose real heights (section headings among them) the list
    // only estimated; the second places the row by them, wholly in view.
    function showChosenRow() {
        if (!visible || chosenRow < 0)
            return
        locationsList.forceLayout()
        locationsList.positionViewAtIndex(chosenRow, ListView.Center)
    }
    onVisibleChanged: {
        showChosenRow()
        Qt.callLater(showChosenRow)
    }

    ListView {
        id: locationsList
        objectName: "locationsList"
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        clip: true
        spacing: 2
        bottomMargin: Theme.spacingL
        model: page.root.pSiteList
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: qsTr("desktop_available_site_section_title")
        ScrollBar.vertical: ThemedScrollBar { }
        section.property: "group"
        section.delegate: SectionHeading {
            objectName: "groupHeading_" + section
            width: locationsList.width
            text: section
        }
        delegate: SiteRow {
            width: locationsList.width
            site: model
            fromRecent: model.group === qsTr("desktop_recent_locations_group_heading")
            selected: index === page.chosenRow
            onChosen: page.choose(model, index, fromRecent)
            onActiveFocusChanged: if (activeFocus) locationsList.positionViewAtIndex(index, ListView.Contain)
        }
    }
}
