import QtQuick 2.12
import QtQuick.Window 2.12
import Pvpn 1.0

// The main window. Until the controller's views exist it shows the product's
// name on the product's colour; the globe and the tracker map have their
// places already.
Window {
    id: mainWindow
    objectName: "mainWindow"
    property bool pCompatibilityModeEnabled: false

    x: 120
    y: 90
    width: 420
    height: 280
    visible: false
    color: "#1e6b52"
    title: qsTr("app_name")

    VELGlobeView {
        anchors.fill: parent
    }
    VELTrackersView {
        width: 0
        height: 0
    }
    Text {
        anchors.centerIn: parent
        text: qsTr("app_name")
        color: "#ffffff"
        font.pixelSize: 36
    }
}
