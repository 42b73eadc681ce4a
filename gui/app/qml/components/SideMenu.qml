import QtQuick 2.12

// The side menu: one row per entry of the controller's menu model, each
// opening its page, and the quit entry.
Rectangle {
    id: menu
    objectName: "sideMenu"
    property var root
    // Menu rows to pages: main, browsing protection, tracking protection,
    // private search, the protection log, settings, help.
    readonly property var rowPages: [0, 1, 2, 3, 5, 6, 8]
    signal pageChosen(int page)
    signal quitChosen()

    function refresh() {
        list.model = null
        list.model = Qt.binding(function () { return menu.root.pMenuList })
    }

    color: String(root.pBackgroundMenuColor) === "transparent" || String(root.pBackgroundMenuColor) === ""
           ? "#123f31" : root.pBackgroundMenuColor
    Accessible.role: Accessible.PopupMenu
    Accessible.name: qsTr("main_menu")

    ListView {
        id: list
        objectName: "sideMenuList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: count * 44
        interactive: false
        model: menu.root.pMenuList
        delegate: Rectangle {
            objectName: "sideMenuRow" + index
            width: list.width
            height: 44
            color: menu.root.pCurrentPage === menu.rowPages[index] ? "#1e6b52" : "transparent"
            opacity: itemEnabled ? 1.0 : 0.4
            Accessible.role: Accessible.MenuItem
            Accessible.name: name
            Accessible.onPressAction: if (itemEnabled) menu.pageChosen(menu.rowPages[index])
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: name
                color: "#ffffff"
                font.pixelSize: 14
            }
            MouseArea {
                anchors.fill: parent
                enabled: itemEnabled
                onClicked: menu.pageChosen(menu.rowPages[index])
            }
        }
    }
    Rectangle {
        objectName: "sideMenuQuit"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44
        color: "transparent"
        Accessible.role: Accessible.MenuItem
        Accessible.name: qsTr("action_quit")
        Accessible.onPressAction: menu.quitChosen()
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("action_quit")
            color: "#ffffff"
            font.pixelSize: 14
        }
        MouseArea {
            anchors.fill: parent
            onClicked: menu.quitChosen()
        }
    }
}
