import QtQuick 2.12
import QtQuick.Controls 2.12

// The applications whose traffic bypasses the VPN: those bypassed, those
// added from the file browser and the known ones, each with its switch
// (list type 0, 1 and 2 for the controller), and the file browser that adds
// one. Save completes the management, cancel drops it.
Popup {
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

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width - 40 : 300
    height: parent ? parent.height - 80 : 400
    modal: true
    closePolicy: Popup.NoAutoClose

    Component {
        id: appList
        ListView {
            property int listType: 0
            id: apps
            clip: true
            interactive: false
            // As tall as its rows, whatever the style makes a check box's
            // height: the list clips, and the outer view scrolls.
            height: contentHeight
            delegate: CheckBox {
                objectName: "bypassApp_" + apps.listType + "_" + uniqueId
                width: apps.width
                text: appName
                checked: isVpnBypassEnabled
                Accessible.name: appName
                onClicked: dialog.root.toggleIsVpnBypassApp(apps.listType, index, uniqueId, isVpnBypassEnabled)
            }
        }
    }

    Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("settings_bypass_apps")
        anchors.fill: parent
        spacing: 6
        Text {
            text: qsTr("settings_bypass_apps")
            font.pixelSize: 16
            font.bold: true
        }
        Flickable {
            width: parent.width
            height: parent.height - 80
            contentHeight: lists.height
            clip: true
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
        Row {
            spacing: 8
            Button {
                objectName: "bypassAppsAddButton"
                text: qsTr("settings_bypass_apps_add")
                Accessible.name: text
                onClicked: dialog.openFileBrowser()
            }
            Button {
                objectName: "bypassAppsSaveButton"
                text: qsTr("settings_save")
                Accessible.name: text
                onClicked: {
                    dialog.close()
                    dialog.root.vpnBypassAppsManagementCompleted()
                }
            }
            Button {
                objectName: "bypassAppsCancelButton"
                text: qsTr("cancel")
                Accessible.name: text
                onClicked: {
                    dialog.close()
                    dialog.root.vpnBypassAppsManagementCanceled()
                }
            }
        }
    }
}
