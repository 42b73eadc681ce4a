import QtQuick 2.12
import Pvpn 1.0

// The tracker graph filling the window, as the protection-log screen shows it.
Rectangle {
    color: "#000000"
    VELTrackersView {
        objectName: "trackers"
        anchors.fill: parent
    }
}
