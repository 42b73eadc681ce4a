import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// The applications whose traffic bypasses the VPN: those bypassed, those
// added from the file browser and the known ones, each with its tick box
// (list type 0, 1 and 2 for the controller), and the file browser that adds
// one. Save completes the management, cancel drops it.
ThemedPopup {
    id: dialog
    objectName: "bypassAppsDialog"
    property var root
    // The file browser, made when first asked for.
    property var fileBrowser: null

    function openFileBrowser() {
        if (!fileBrowser) {
            var component = Qt.createComponent("AppFileBrowser.qml")
            if (component.status !== Component.Ready) {
                console.warn("The file browser is not available:", component.errorString())
                return
            }
            fileBrowser = component.createObject(dialog, { root: dialog.root })
        }
        fileBrowser.open()
    }

    height: Math.min(implicitHeight, maximumHeight)

    Component {
        id: appList
        ListView {
            property int listType: 0
            id: apps
            interactive: false
            // As tall as its rows: the outer view scrolls.
            height: contentHeight
            delegate: CheckRow {
                objectName: "bypassApp_" + apps.listType + "_" + uniqueId
                width: apps.width
                iconName: "app"
                text: appName
                checked: isVpnBypassEnabled
                topDivider: index > 0 || apps.listType > 0
                Accessible.name: appName
                onClicked: dialog.root.toggleIsVpnBypassApp(apps.listType, index, uniqueId, isVpnBypassEnabled)
            }
        }
    }

    contentItem: Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("settings_bypass_apps")
        spacing: Theme.spacingM
        Text {
            id: heading
            width: parent.width
            text: qsTr("settings_bypass_apps")
            color: Theme.textPrimary
            font.pixelSize: Theme.titleSize - 1
            font.bold: true
            wrapMode: Text.WordWrap
        }
        Text {
            id: explanation
            width: parent.width
            text: qsTr("settings_bypass_apps_text")
            color: Theme.textSecondary
            font.pixelSize: Theme.smallSize
            wrapMode: Text.WordWrap
        }
        AppButton {
            objectName: "bypassAppsAddButton"
            kind: "secondary"
            iconName: "plus"
            text: qsTr("settings_bypass_apps_add")
            onClicked: dialog.openFileBrowser()
        }
        Flickable {
            id: view
            width: parent.width
            // As tall as the lists, up to what the window leaves.
            height: Math.min(lists.height, Math.max(Theme.rowHeight,
                                                    dialog.maximumHeight - dialog.topPadding - dialog.bottomPadding
                                                    - y - buttons.height - parent.spacing))
            contentHeight: lists.height
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ThemedScrollBar { }
            Rectangle {
                anchors.fill: lists
                color: Theme.window
                radius: Theme.radiusM
            }
            Column {
                id: lists
                width: parent.width
                Loader {
                    objectName: "bypassAppsList"
                    width: parent.width
                    sourceComponent: appList
                    onLoaded: { item.listType = 0; item.model = Qt.binding(function () { return dialog.root.pOnlyBypassAppsList }) }
                }
                Loader {
                    objectName: "fileBrowserAppsList"
                    width: parent.width
                    sourceComponent: appList
                    onLoaded: { item.listType = 1; item.model = Qt.binding(function () { return dialog.root.pFileBrowserBypassAppsList }) }
                }
                Loader {
                    objectName: "knownAppsList"
                    width: parent.width
                    sourceComponent: appList
                    onLoaded: { item.listType = 2; item.model = Qt.binding(function () { return dialog.root.pKnownAppsList }) }
                }
            }
        }
        Flow {
            id: buttons
            width: parent.width
            layoutDirection: Qt.RightToLeft
            spacing: Theme.spacingS
            AppButton {
                objectName: "bypassAppsSaveButton"
                kind: "primary"
                text: qsTr("settings_save")
                onClicked: {
                    dialog.close()
                    dialog.root.vpnBypassAppsManagementCompleted()
                }
            }
            AppButton {
                objectName: "bypassAppsCancelButton"
                kind: "secondary"
                text: qsTr("cancel")
                onClicked: {
                    dialog.close()
                    dialog.root.vpnBypassAppsManagementCanceled()
                }
            }
        }
    }
}
