import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "../theme"

// The side menu: slides in below the header over a dimmed window, one row
// per entry of the controller's menu model (each opening its page; an entry
// the controller disables is shown dimmed and does nothing), and the quit
// entry at the foot. A press outside it or Escape closes it.
Popup {
    id: menu
    property var root
    property bool shown: false
    property bool animated: false
    property real headerHeight: 0
    // Menu rows to pages: main, browsing protection, tracking protection,
    // private search, the protection log, settings, help.
    readonly property var rowPages: [0, 1, 2, 3, 5, 6, 8]
    // Each row's icon, in the same order.
    readonly property var rowIcons: ["globe", "shield", "tracker", "search", "graph", "settings", "help"]
    signal pageChosen(int page)
    signal quitChosen()
    signal dismissed()

    function refresh() {
        list.model = null
        list.model = Qt.binding(function () { return menu.root.pMenuList })
    }

    onShownChanged: shown ? open() : close()
    onClosed: if (shown) dismissed()

    parent: Overlay.overlay
    x: 0
    y: headerHeight
    width: parent ? Math.min(280, parent.width - 64) : 280
    height: parent ? parent.height - headerHeight : 400
    padding: 0
    modal: true
    // Open, it takes the keyboard: Tab goes through its rows and its quit
    // entry (and stays in it), Escape closes it.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: Theme.scrim }

    // It fades in where it stays, so a row is where it shows from the first
    // frame (a row sliding in would not be under the pointer a click aims
    // at), and it is gone at once when a row is chosen.
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0.2; to: 1; duration: menu.animated ? 120 : 0; easing.type: Easing.OutCubic }
    }

    background: Rectangle {
        color: String(menu.root.pBackgroundMenuColor) === "transparent" || String(menu.root.pBackgroundMenuColor) === ""
               ? Theme.header : menu.root.pBackgroundMenuColor
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.divider
        }
    }

    contentItem: Item {
        objectName: "sideMenu"
        Accessible.role: Accessible.PopupMenu
        Accessible.name: qsTr("main_menu")

        ListView {
            id: list
            objectName: "sideMenuList"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: Theme.spacingS
            anchors.bottom: quit.top
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            // In a low window the rows outgrow the menu: the bar shows that
            // they go on.
            ScrollBar.vertical: ThemedScrollBar { }
            model: menu.root.pMenuList
            delegate: Item {
                id: entry
                objectName: "sideMenuRow" + index
                readonly property bool current: menu.root.pCurrentPage === menu.rowPages[index]
                width: list.width
                height: Theme.rowHeight - 4
                Accessible.role: Accessible.MenuItem
                Accessible.name: name
                Accessible.onPressAction: if (itemEnabled) menu.pageChosen(menu.rowPages[index])
                // Tab reaches the rows in their order; Space or Return opens one.
                activeFocusOnTab: itemEnabled
                Keys.onSpacePressed: if (itemEnabled) menu.pageChosen(menu.rowPages[index])
                Keys.onReturnPressed: if (itemEnabled) menu.pageChosen(menu.rowPages[index])
                Keys.onEnterPressed: if (itemEnabled) menu.pageChosen(menu.rowPages[index])
                onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(index, ListView.Contain)
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.spacingS
                    anchors.rightMargin: Theme.spacingS
                    radius: Theme.radiusM
                    color: entry.current ? Theme.surfaceRaised
                                         : pointer.containsMouse && itemEnabled ? Theme.surface : "transparent"
                    FocusRing {
                        gap: -2
                        shown: entry.activeFocus
                        controlRadius: Theme.radiusM
                    }
                    Rectangle {
                        visible: entry.current
                        width: 3
                        height: parent.height - 16
                        anchors.verticalCenter: parent.verticalCenter
                        radius: 1.5
                        color: Theme.accent
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.spacingL + Theme.spacingS
                    anchors.rightMargin: Theme.spacingL
                    spacing: Theme.spacingM
                    opacity: itemEnabled ? 1.0 : 0.4
                    Image {
                        Layout.preferredWidth: Theme.iconSize
                        Layout.preferredHeight: Theme.iconSize
                        sourceSize: Qt.size(Theme.iconSize * 2, Theme.iconSize * 2)
                        source: "/images/icons/" + (menu.rowIcons[index] || "globe") + ".svg"
                    }
                    Text {
                        Layout.fillWidth: true
                        text: name
                        color: Theme.textPrimary
                        font.pixelSize: Theme.bodySize
                        font.bold: entry.current
                        elide: Text.ElideRight
                    }
                }
                MouseArea {
                    id: pointer
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: itemEnabled
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menu.pageChosen(menu.rowPages[index])
                }
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: quit.top
            height: 1
            color: Theme.divider
        }
        Item {
            id: quit
            objectName: "sideMenuQuit"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.rowHeight + Theme.spacingS
            Accessible.role: Accessible.MenuItem
            Accessible.name: qsTr("action_quit")
            Accessible.onPressAction: menu.quitChosen()
            activeFocusOnTab: true
            Keys.onSpacePressed: menu.quitChosen()
            Keys.onReturnPressed: menu.quitChosen()
            Keys.onEnterPressed: menu.quitChosen()
            Rectangle {
                anchors.fill: parent
                anchors.margins: Theme.spacingS
                radius: Theme.radiusM
                color: quitPointer.containsMouse ? Theme.surface : "transparent"
                FocusRing {
                    gap: -2
                    shown: quit.activeFocus
                    controlRadius: Theme.radiusM
                }
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingL + Theme.spacingS
                anchors.rightMargin: Theme.spacingL
                spacing: Theme.spacingM
                Image {
                    Layout.preferredWidth: Theme.iconSize
                    Layout.preferredHeight: Theme.iconSize
                    sourceSize: Qt.size(Theme.iconSize * 2, Theme.iconSize * 2)
                    source: "/images/icons/power.svg"
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("action_quit")
                    color: Theme.textPrimary
                    font.pixelSize: Theme.bodySize
                    elide: Text.ElideRight
                }
            }
            MouseArea {
                id: quitPointer
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: menu.quitChosen()
            }
        }
    }
}
