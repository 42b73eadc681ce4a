import QtQuick 2.12
import QtQuick.Dialogs 1.3

// The file browser for an application to bypass the VPN: in an application
// with widgets, the system's file dialog. Made on first use, so a window
// without this module still loads. A picked application joins the
// file-browser list, switched on; the controller takes only what it can run
// (a folder or another kind of file adds nothing), so the filter offers
// those first.
FileDialog {
    property var root
    title: qsTr("settings_bypass_apps_add")
    selectExisting: true
    selectFolder: false
    selectMultiple: false
    nameFilters: [qsTr("settings_bypass_apps_filter") + " (*.exe)", qsTr("settings_bypass_apps_all_files") + " (*)"]
    onAccepted: root.bypassAppAddedViaFileBrowser(fileUrl)
}
