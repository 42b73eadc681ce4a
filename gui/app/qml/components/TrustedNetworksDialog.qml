import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// The networks the engine knows, each trusted or not; a change goes to the
// controller at once, and closing the dialog completes the management.
ThemedPopup {
    id: dialog
    objectName: "trustedNetworksDialog"
    property var root

    height: Math.min(implicitHeight, maximumHeight)

    contentItem: Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("settings_trusted_networks")
        spacing: Theme.spacingM
        Text {
            width: parent.width
            text: qsTr("settings_trusted_networks")
            color: Theme.textPrimary
            font.pixelSize: Theme.titleSize - 1
            font.bold: true
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "trustedNetworksEmpty"
            width: parent.width
            visible: list.count === 0
            text: qsTr("trusted_networks_none")
            color: Theme.textSecondary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.WordWrap
        }
        ListView {
            id: list
            objectName: "trustedNetworksList"
            width: parent.width
            visible: count > 0
            // As tall as its rows, up to what the window leaves.
            height: Math.min(contentHeight, Math.max(Theme.rowHeight,
                                                     dialog.maximumHeight - dialog.topPadding - dialog.bottomPadding
                                                     - y - closeRow.height - parent.spacing))
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.root.pNetworkList
            ScrollBar.vertical: ThemedScrollBar { }
            delegate: CheckRow {
                objectName: "trustedNetwork_" + uniqueId
                width: list.width
                iconName: isWiredConnection ? "wired" : "wifi"
                text: networkName
                detail: isConnected ? qsTr("trusted_networks_connected") : ""
                checked: isTrusted
                topDivider: index > 0
                Accessible.name: networkName
                onClicked: dialog.root.toggleIsTrustedNetwork(index, uniqueId, isTrusted)
            }
        }
        Flow {
            id: closeRow
            width: parent.width
            layoutDirection: Qt.RightToLeft
            AppButton {
                objectName: "trustedNetworksSaveButton"
                kind: "primary"
                text: qsTr("ok")
                onClicked: {
                    dialog.close()
                    dialog.root.trustedNetworksManagementCompleted()
                }
            }
        }
    }
}
