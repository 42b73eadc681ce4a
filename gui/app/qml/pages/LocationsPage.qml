import QtQuick 2.12
import "../components"

// The location list: the recent group on top, then every location grouped
// as the site model orders it. Choosing one tells the controller and goes
// back to the main screen.
Item {
    id: page
    property var root
    property var recentSites: null

    function choose(site, fromRecent) {
        root.siteChanged(site.id, fromRecent, site.automatic)
        root.pCurrentPage = 0
    }

    Column {
        anchors.fill: parent
        Text {
            objectName: "recentHeading"
            visible: recentList.count > 0
            leftPadding: 12
            topPadding: 6
            bottomPadding: 4
            text: qsTr("desktop_recent_locations_group_heading")
            color: "#cfe6dc"
            font.pixelSize: 12
            font.bold: true
        }
        ListView {
            id: recentList
            objectName: "recentList"
            width: parent.width
            height: count * 44
            interactive: false
            model: page.recentSites
            Accessible.role: Accessible.List
            Accessible.name: qsTr("desktop_recent_locations_group_heading")
            delegate: SiteRow {
                width: recentList.width
                site: model
                fromRecent: true
                selected: model.id === page.root.pSelectedSiteId
                onChosen: page.choose(model, true)
            }
        }
        ListView {
            id: locationsList
            objectName: "locationsList"
            width: parent.width
            height: parent.height - y
            clip: true
            model: page.root.pSiteList
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: qsTr("desktop_available_site_section_title")
            section.property: "group"
            section.delegate: Text {
                objectName: "groupHeading_" + section
                leftPadding: 12
                topPadding: 6
                bottomPadding: 4
                text: section
                color: "#cfe6dc"
                font.pixelSize: 12
                font.bold: true
            }
            delegate: SiteRow {
                width: locationsList.width
                site: model
                selected: model.id === page.root.pSelectedSiteId
                onChosen: page.choose(model, false)
            }
        }
    }
}
