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

    Component {
        id: siteRow
        Rectangle {
            id: row
            property var site
            property bool fromRecent: false
            objectName: (fromRecent ? "recentRow_" : "siteRow_") + site.id + (site.automatic ? "_auto" : "")
            width: ListView.view ? ListView.view.width : 0
            height: 44
            color: site.id === page.root.pSelectedSiteId ? "#2a8a6a" : "#226b55"
            border.color: "#1e6b52"
            Accessible.role: Accessible.ListItem
            Accessible.name: site.nameLong
            Accessible.onPressAction: page.choose(row.site, row.fromRecent)
            Image {
                id: flag
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 24
                fillMode: Image.PreserveAspectFit
                source: row.site.flagImage || ""
            }
            Text {
                anchors.left: flag.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: row.site.nameLong
                color: "#ffffff"
                font.pixelSize: 14
                elide: Text.ElideRight
            }
            MouseArea {
                anchors.fill: parent
                onClicked: page.choose(row.site, row.fromRecent)
            }
        }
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
            delegate: Loader {
                width: recentList.width
                sourceComponent: siteRow
                onLoaded: {
                    item.site = model
                    item.fromRecent = true
                }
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
            delegate: Loader {
                width: locationsList.width
                sourceComponent: siteRow
                onLoaded: item.site = model
            }
        }
    }
}
