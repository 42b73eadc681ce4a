import QtQuick 2.12
import "../components"

// The side menu's protection entries: browsing protection (page 1),
// tracking protection (2), each with its switch, and private search (3).
Item {
    id: page
    property var root
    property int shownPage: 1
    property bool animated: false

    readonly property var rows: ({
        1: { title: QT_TR_NOOP("nag_comparison_browsing_protection"), text: QT_TR_NOOP("protection_browsing_text"),
             property: "pBrowsingProtectionEnabled", signal: "browsingProtectionClicked" },
        2: { title: QT_TR_NOOP("nag_comparison_tracking_protection"), text: QT_TR_NOOP("protection_tracking_text"),
             property: "pTrackingProtectionEnabled", signal: "trackingProtectionClicked" },
        3: { title: QT_TR_NOOP("desktop_private_search"), text: QT_TR_NOOP("protection_private_search_text"), property: "", signal: "" }
    })
    readonly property var row: rows[shownPage] || rows[1]

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        Text {
            objectName: "protectionTitle"
            text: qsTr(page.row.title)
            color: "#ffffff"
            font.pixelSize: 18
            font.bold: true
        }
        Text {
            width: parent.width
            text: qsTr(page.row.text)
            color: "#ffffff"
            wrapMode: Text.WordWrap
            font.pixelSize: 13
        }
        SettingRow {
            switchName: "protectionPageSwitch"
            width: parent.width
            visible: page.row.property !== ""
            text: qsTr(page.row.title)
            on: page.row.property !== "" && page.root[page.row.property]
            animated: page.animated
            onToggleRequested: page.root[page.row.signal](wanted)
        }
    }
}
