import QtQuick 2.12
import Pvpn 1.0

// The globe on the location screen's background, as the window places it.
Rectangle {
    color: "#1e6b52"
    VELGlobeView {
        objectName: "globe"
        anchors.fill: parent
    }
}
