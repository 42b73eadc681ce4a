import QtQuick 2.12
import QtQuick.Controls 2.12
import "../components"
import "../theme"

// The side menu's protection entries: browsing protection (page 1),
// tracking protection (2), each with its switch, and private search (3).
Item {
    id: page
    property var root
    property int shownPage: 1
    property bool animated: false

    readonly property var rows: ({
        1: { title: QT_TR_NOOP("nag_comparison_browsing_protection"), text: QT_TR_NOOP("protection_browsing_text"),
             property: "pBrowsingProtectionEnabled", signal: "browsingProtectionClicked", icon: "shield" },
        2: { title: QT_TR_NOOP("nag_comparison_tracking_protection"), text: QT_TR_NOOP("protection_tracking_text"),
             property: "pTrackingProtectionEnabled", signal: "trackingProtectionClicked", icon: "tracker" },
        3: { title: QT_TR_NOOP("desktop_private_search"), text: QT_TR_NOOP("protection_private_search_text"), property: "",
             signal: "", icon: "search" }
    })
    readonly property var row: rows[shownPage] || rows[1]
    readonly property bool switchedOn: row.property !== "" && root[row.property]

    Flickable {
        id: view
        anchors.fill: parent
        contentHeight: column.implicitHeight + Theme.spacingL
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar { }
        Column {
            id: column
            x: Theme.spacingL
            width: view.width - 2 * Theme.spacingL
            spacing: Theme.spacingL
            topPadding: Theme.spacingS

            // The feature's picture: its icon on a disc, lit while it is on.
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 88
                height: 88
                radius: 44
                color: page.switchedOn ? "#261fb57a" : Theme.surface
                border.width: 2
                border.color: page.switchedOn ? Theme.accent : Theme.divider
                Image {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    sourceSize: Qt.size(80, 80)
                    source: "/images/icons/" + page.row.icon + ".svg"
                }
            }
            Text {
                objectName: "protectionTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr(page.row.title)
                color: Theme.textPrimary
                font.pixelSize: Theme.displaySize - 2
                font.bold: true
                wrapMode: Text.WordWrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr(page.row.text)
                color: Theme.textSecondary
                font.pixelSize: Theme.bodySize
                lineHeight: 1.2
                wrapMode: Text.WordWrap
            }
            Card {
                width: parent.width
                visible: page.row.property !== ""
                SettingRow {
                    switchName: "protectionPageSwitch"
                    text: qsTr(page.row.title)
                    on: page.switchedOn
                    animated: page.animated
                    onToggleRequested: page.root[page.row.signal](wanted)
                }
            }
        }
    }
}
