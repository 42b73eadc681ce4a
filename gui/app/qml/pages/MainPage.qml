import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Pvpn 1.0
import "../components"
import "../theme"

// The main screen: the connection's status and switch on a card in the
// status's colour, the globe turned to the chosen location as the screen's
// centre (as large as the room left to it), the protected traffic and
// blocked counts, and the chosen location, which opens the location list.
// The first-use hints take a place of their own above the control they
// explain, so they cover nothing.
Item {
    id: page
    property var root
    property string vpnStatus: "OFF"
    property bool animated: false
    readonly property alias connectSwitch: connectSwitch
    readonly property alias siteButton: siteButton

    readonly property var statusKeys: ({ "OFF": QT_TR_NOOP("main_status_off"), "CONNECTING": QT_TR_NOOP("main_status_connecting"),
                                         "CONNECTED": QT_TR_NOOP("main_status_connected") })
    readonly property var statusDetailKeys: ({ "OFF": QT_TR_NOOP("main_status_off_detail"),
                                               "CONNECTING": QT_TR_NOOP("main_status_connecting_detail"),
                                               "CONNECTED": QT_TR_NOOP("main_status_connected_detail") })
    // Which first-use hint shows: the switch's, then the locations'. The
    // switch's asks to switch on, so it shows only while the connection is
    // off, and switching on answers it for good.
    readonly property string tutorialStep: !root.pTutorialButtonONShown ? "button"
                                           : (!root.pTutorialLocationsShown ? "locations" : "")
    readonly property bool tutorialShown: tutorialStep !== "" && root.pCurrentPage === 0
                                          && (tutorialStep !== "button" || vpnStatus === "OFF")
                                          && !root.pOEMModeWelcomeScreenVisible && root.visible
    function tutorialDone() {
        if (tutorialStep === "button") {
            root.pTutorialButtonONShown = true
            root.tutorialAboutOnButtonShown()
        } else {
            root.pTutorialLocationsShown = true
            root.tutorialAboutLocationsShown()
        }
    }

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
    readonly property var chosenSite: {
        // The chosen id and row name the moment the choice changes.
        var chosen = root.pSelectedSiteId
        var index = root.pCurrentSiteIndex
        var sites = root.pSiteList
        return page.selectedSite()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingL
        anchors.rightMargin: Theme.spacingL
        anchors.topMargin: Theme.spacingL
        anchors.bottomMargin: Theme.spacingL
        spacing: Theme.spacingM

        // The status and the switch.
        Rectangle {
            id: statusRegion
            objectName: "statusRegion"
            Layout.fillWidth: true
            radius: Theme.radiusL
            color: Theme.statusColour(page.vpnStatus)
            Behavior on color { enabled: page.animated; ColorAnimation { duration: 250 } }
            Layout.preferredHeight: Math.max(76, statusTexts.height + 2 * Theme.spacingM)
            Rectangle {
                id: statusBadge
                anchors.left: parent.left
                anchors.leftMargin: Theme.spacingL
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                radius: 20
                // The shield stands out on a disc of the dark of the card's
                // text, as the switch's knob does.
                color: Theme.textOnAccent
                // While connecting the shield pulses, as long as the window
                // may run timers and animations. Only the shield: the card's
                // texts keep their contrast at every moment.
                SequentialAnimation on opacity {
                    running: page.vpnStatus === "CONNECTING" && page.animated && root.pTimersAllowed
                    loops: Animation.Infinite
                    alwaysRunToEnd: true
                    NumberAnimation { to: 0.55; duration: 600; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 1.0; duration: 600; easing.type: Easing.InOutSine }
                }
                Image {
                    anchors.centerIn: parent
                    width: Theme.iconSize
                    height: Theme.iconSize
                    sourceSize: Qt.size(Theme.iconSize * 2, Theme.iconSize * 2)
                    source: page.vpnStatus === "OFF" ? "/images/icons/shield-off.svg" : "/images/icons/shield.svg"
                }
            }
            Column {
                id: statusTexts
                anchors.left: statusBadge.right
                anchors.leftMargin: Theme.spacingM
                anchors.right: connectSwitch.left
                anchors.rightMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    id: statusText
                    objectName: "statusText"
                    // The status as the controller names it ("OFF", "CONNECTING", "CONNECTED").
                    property string status: page.vpnStatus
                    width: parent.width
                    text: qsTr(page.statusKeys[page.vpnStatus] || "main_status_off")
                    color: Theme.textOnAccent
                    // The display size, unless a word is wider than the
                    // card's room (a wide face, a long word of another
                    // language): the status then shrinks rather than be cut.
                    font.pixelSize: {
                        var widest = 0
                        var words = text.split(" ")
                        for (var i = 0; i < words.length; ++i)
                            widest = Math.max(widest, statusMetrics.advanceWidth(words[i]))
                        return width > 0 && widest > width
                               ? Math.max(Theme.headingSize, Math.floor(Theme.displaySize * width / widest))
                               : Theme.displaySize
                    }
                    font.bold: true
                    wrapMode: Text.WordWrap
                    FontMetrics {
                        id: statusMetrics
                        font.pixelSize: Theme.displaySize
                        font.bold: true
                    }
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "statusDetailText"
                    width: parent.width
                    // Out of reach, the engine cannot say whether the
                    // connection is protected: the card says what is known.
                    text: page.vpnStatus === "OFF" && root.pServiceUnreachable
                          ? qsTr("desktop_error_title_service_unreachable")
                          : page.vpnStatus === "CONNECTING" && root.pConnectionRestoring
                            ? qsTr("desktop_connection_message_restoring")
                            : qsTr(page.statusDetailKeys[page.vpnStatus] || "main_status_off_detail")
                    color: Theme.textOnAccent
                    font.pixelSize: Theme.smallSize + 1
                    wrapMode: Text.WordWrap
                }
            }
            OnOffSwitch {
                id: connectSwitch
                objectName: "connectSwitch"
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacingL
                anchors.verticalCenter: parent.verticalCenter
                width: 60
                height: 34
                onCard: true
                on: page.vpnStatus !== "OFF"
                animated: page.animated
                accessibleName: qsTr("main_connect_switch")
                onToggleRequested: {
                    if (wanted && page.tutorialShown && page.tutorialStep === "button")
                        page.tutorialDone()
                    if (wanted)
                        root.startVpn(root.pSelectedSiteId)
                    else
                        root.stopVpn()
                }
            }
        }

        // Room for the switch's hint, right below it.
        Item {
            id: switchHintRoom
            Layout.fillWidth: true
            Layout.preferredHeight: page.tutorialShown && page.tutorialStep === "button" ? hint.implicitHeight : 0
            visible: Layout.preferredHeight > 0
        }

        // The globe's room: the globe is drawn as large as it fits. The room
        // is what gives way when the window is small or its texts are tall
        // (a first-use hint, a face with taller lines), down to nothing, so
        // the card, the counts and the location stay whole in the window.
        Item {
            id: globeRoom
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
        }

        Row {
            id: counts
            objectName: "counts"
            Layout.fillWidth: true
            Repeater {
                model: [
                    { name: "trafficCount", key: QT_TR_NOOP("main_protected_traffic"), value: root.pTrafficCount },
                    { name: "harmfulSitesCount", key: QT_TR_NOOP("main_harmful_sites_blocked"), value: root.pHarmfulSitesCount },
                    { name: "trackingAttemptsCount", key: QT_TR_NOOP("main_tracking_attempts_blocked"), value: root.pTrackingAttemptsCount }
                ]
                Item {
                    width: counts.width / 3
                    height: cell.implicitHeight
                    Rectangle {
                        visible: index > 0
                        width: 1
                        height: parent.height - 8
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.divider
                    }
                    Column {
                        id: cell
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: Theme.spacingXS
                        anchors.rightMargin: Theme.spacingXS
                        spacing: 2
                        Text {
                            objectName: modelData.name
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.value !== "" ? modelData.value : "0"
                            color: Theme.textPrimary
                            font.pixelSize: Theme.titleSize
                            font.bold: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: qsTr(modelData.key) + " " + text
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: qsTr(modelData.key)
                            color: Theme.textSecondary
                            font.pixelSize: Theme.captionSize
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }

        // Room for the locations' hint, right above the location.
        Item {
            id: locationsHintRoom
            Layout.fillWidth: true
            Layout.preferredHeight: page.tutorialShown && page.tutorialStep === "locations" ? hint.implicitHeight : 0
            visible: Layout.preferredHeight > 0
        }

        // The chosen location; pressing it opens the location list.
        Button {
            id: siteButton
            objectName: "selectedSiteButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            padding: 0
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("main_selected_location") + " " + siteName.text
            onClicked: root.pCurrentPage = 9
            Keys.onReturnPressed: siteButton.clicked()
            Keys.onEnterPressed: siteButton.clicked()
            FocusRing {
                objectName: "selectedSiteButtonFocusRing"
                shown: siteButton.visualFocus
                controlRadius: Theme.radiusL
            }
            background: Rectangle {
                radius: Theme.radiusL
                color: siteButton.down ? Theme.surfacePressed : siteButton.hovered ? Theme.surfaceRaised : Theme.surface
                border.width: 1
                border.color: Theme.divider
            }
            contentItem: RowLayout {
                spacing: Theme.spacingM
                Item { Layout.preferredWidth: Theme.spacingXS }
                Flag {
                    visible: source !== ""
                    pictureName: "selectedSiteFlag"
                    source: root.pSelectedSiteFlagImage
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 24
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        Layout.fillWidth: true
                        text: page.chosenSite && page.chosenSite.automatic ? qsTr("desktop_automatic_location_group_heading")
                                                                           : qsTr("main_selected_location")
                        color: Theme.textMuted
                        font.pixelSize: Theme.captionSize
                        font.bold: true
                        font.capitalization: Font.AllUppercase
                        font.letterSpacing: 0.5
                        elide: Text.ElideRight
                    }
                    ElidedText {
                        id: siteName
                        objectName: "selectedSiteName"
                        Layout.fillWidth: true
                        text: page.chosenSite ? page.chosenSite.nameLong : qsTr("main_choose_location")
                        font.pixelSize: Theme.headingSize + 1
                        font.bold: true
                    }
                }
                Image {
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    Layout.rightMargin: Theme.spacingS
                    sourceSize: Qt.size(40, 40)
                    source: "/images/icons/chevron.svg"
                }
            }
        }
    }

    // The globe, centred on its room: the sphere fills about three fifths of
    // the view's height, so the view reaches a little past the room (behind
    // the status card and the counts, which stay on top) and the sphere
    // fills the room. In a room too low for a globe that can still be made
    // out, it steps aside.
    VELGlobeView {
        id: globe
        objectName: "globeView"
        z: -1
        visible: globeRoom.height >= 48
        readonly property real side: Math.min(globeRoom.height / 0.8, globeRoom.width / 0.62, page.height)
        width: side
        height: side
        x: globeRoom.x + column.x + (globeRoom.width - side) / 2
        y: Math.max(0, Math.min(page.height - side, globeRoom.y + column.y + (globeRoom.height - side) / 2))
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
        Component.onCompleted: {
            globeBackgroundColor = Theme.globeSea
            globeForegroundColor = Theme.globeLand
            globeBorderColor = Theme.globeRim
            globeBorderWidth = Theme.globeRimWidth
            showSelection()
        }
    }

    // The first-use hint, in the room the column keeps for it: placed in
    // that room, it is also where Tab reaches it, after the control above.
    TutorialHint {
        id: hint
        objectName: "tutorialPopup"
        parent: page.tutorialStep === "locations" ? locationsHintRoom : switchHintRoom
        visible: page.tutorialShown
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: implicitHeight
        pointsUp: page.tutorialStep !== "locations"
        pointerX: page.tutorialStep === "locations" ? 40 : width - 46
        text: page.tutorialStep === "locations" ? qsTr("tutorial_locations") : qsTr("tutorial_on_button")
        onCloseClicked: page.tutorialDone()
    }
}
