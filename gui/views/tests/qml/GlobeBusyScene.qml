import QtQuick 2.12
import Pvpn 1.0

// QML handing the globe sites and colours as fast as its timer runs, while
// the globe's frames render: the GUI thread's side of the scene's lock.
Rectangle {
    color: "#1e6b52"
    property int calls: 0
    VELGlobeView {
        id: globe
        objectName: "globe"
        anchors.fill: parent
    }
    Timer {
        objectName: "busy"
        interval: 2
        repeat: true
        running: false
        onTriggered: {
            var sites = [["de", 52.5, 13.4], ["se", 59.3, 18.1], ["jp", 35.7, 139.7], ["br", -15.8, -47.9]];
            var site = sites[calls % sites.length];
            globe.setCountryFlagUri(site[0], "/images/flags/flag_" + site[0] + ".png");
            globe.setNode("site-" + calls, site[0], site[1], site[2], 120);
            globe.globeForegroundColor = Qt.rgba((calls % 7) / 7, 0.5, 0.5, 1);
            globe.globeBackgroundColor = Qt.rgba(0, 0, (calls % 5) / 5, calls % 2);
            globe.globeBorderColor = globe.globeForegroundColor;
            globe.globeBorderWidth = 0.2 + (calls % 3) / 10;
            calls++;
        }
    }
}
