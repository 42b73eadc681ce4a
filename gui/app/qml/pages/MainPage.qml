import QtQuick 2.12
import Pvpn 1.0
import "../components"

// The main screen: the connection's status and switch, the protected
// traffic and blocked counts, the chosen location with its flag, and the
// globe turned to that location.
Item {
    id: page
    property var root
    property string vpnStatus: "OFF"
    property bool animated: false
    readonly property alias connectSwitch: connectSwitch
    readonly property alias siteButton: siteButton

    readonly property var statusColours: ({ "OFF": "#b03a2e", "CONNECTING": "#d4a017", "CONNECTED": "#1e8c4e" })
    readonly property var statusKeys: ({ "OFF": QT_TR_NOOP("main_status_off"), "CONNECTING": QT_TR_NOOP("main_status_connecting"),
                                         "CONNECTED": QT_TR_NOOP("main_status_connected") })

    // The chosen site's row of the location list, for its name: the row the
    // controller names when it holds the chosen id, else the first row with
    // that id.
    function selectedSite() {
        var sites = root.pSiteList
        if (!sites || root.pSelectedSiteId === "")
            return null
        var row = root.pCurrentSiteIndex >= 0 ? sites.get(root.pCurrentSiteIndex) : null
        if (row && row.id === root.pSelectedSiteId)
            return row
        for (var i = 0; i < sites.getItemCount(); ++i) {
            row = sites.get(i)
            if (row.id === root.pSelectedSiteId)
                return row
        }
        return null
    }

    Rectangle {
        id: statusRegion
        objectName: "statusRegion"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 64
        color: page.statusColours[page.vpnStatus] || page.statusColours["OFF"]
        Behavior on color { enabled: page.animated; ColorAnimation { duration: 200 } }
        // While connecting the band pulses, as long as the window may run
        // timers and animations.
        SequentialAnimation on opacity {
            running: page.vpnStatus === "CONNECTING" && page.animated && root.pTimersAllowed
            loops: Animation.Infinite
            alwaysRunToEnd: true
            NumberAnimation { to: 0.75; duration: 500 }
            NumberAnimation { to: 1.0; duration: 500 }
        }
        Text {
            id: statusText
            objectName: "statusText"
            // The status as the controller names it ("OFF", "CONNECTING", "CONNECTED").
            property string status: page.vpnStatus
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr(page.statusKeys[page.vpnStatus] || "main_status_off")
            color: "#ffffff"
            font.pixelSize: 20
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        OnOffSwitch {
            id: connectSwitch
            objectName: "connectSwitch"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 72
            height: 36
            on: page.vpnStatus !== "OFF"
            animated: page.animated
            accessibleName: qsTr("main_connect_switch")
            onToggleRequested: {
                if (wanted)
                    root.startVpn(root.pSelectedSiteId)
                else
                    root.stopVpn()
            }
        }
    }

    Row {
        id: counts
        objectName: "counts"
        anchors.top: statusRegion.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 24
        Repeater {
            model: [
                { name: "trafficCount", key: QT_TR_NOOP("main_protected_traffic"), value: root.pTrafficCount },
                { name: "harmfulSitesCount", key: QT_TR_NOOP("main_harmful_sites_blocked"), value: root.pHarmfulSitesCount },
                { name: "trackingAttemptsCount", key: QT_TR_NOOP("main_tracking_attempts_blocked"), value: root.pTrackingAttemptsCount }
            ]
            Column {
                width: 110
                Text {
                    objectName: modelData.name
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData.value
                    color: "#ffffff"
                    font.pixelSize: 18
                    font.bold: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr(modelData.key) + " " + text
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr(modelData.key)
                    color: "#cfe6dc"
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
        }
    }

    VELGlobeView {
        id: globe
        objectName: "globeView"
        anchors.top: counts.bottom
        anchors.topMargin: 8
        anchors.bottom: siteButton.top
        anchors.bottomMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("main_globe")

        function showSelection() {
            if (root.pSelectedSiteId === "")
                return
            if (root.pSelectedSiteFlagId !== "" && root.pSelectedSiteFlagImage !== "")
                setCountryFlagUri(root.pSelectedSiteFlagId, root.pSelectedSiteFlagImage)
            setNode(root.pSelectedSiteId, root.pSelectedSiteFlagId, root.pSelectedSiteLatitude,
                    root.pSelectedSiteLongitude, page.animated ? 500 : 0, false)
        }
        Connections {
            target: page.root
            function onPSelectedSiteIdChanged() { globe.showSelection() }
            function onPSelectedSiteFlagImageChanged() { globe.showSelection() }
            function onPSelectedSiteLatitudeChanged() { globe.showSelection() }
            function onPSelectedSiteLongitudeChanged() { globe.showSelection() }
        }
        Component.onCompleted: showSelection()
    }

    // The chosen location; pressing it opens the location list.
    Rectangle {
        id: siteButton
        objectName: "selectedSiteButton"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 32
        height: 52
        radius: 6
        color: "#17523f"
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("main_selected_location") + " " + siteName.text
        Accessible.onPressAction: root.pCurrentPage = 9
        Image {
            id: flag
            objectName: "selectedSiteFlag"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 30
            fillMode: Image.PreserveAspectFit
            source: root.pSelectedSiteFlagImage
        }
        Text {
            id: siteName
            objectName: "selectedSiteName"
            anchors.left: flag.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: {
                // The chosen id names the moment the row changes.
                var chosen = root.pSelectedSiteId
                var site = page.selectedSite()
                return site ? site.nameLong : qsTr("main_choose_location")
            }
            color: "#ffffff"
            font.pixelSize: 15
            elide: Text.ElideRight
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.pCurrentPage = 9
        }
    }
}
