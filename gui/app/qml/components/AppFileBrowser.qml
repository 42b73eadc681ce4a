import QtQuick 2.12
import Pvpn 1.0

// The file browser for an application to bypass the VPN: the programs the
// user may run, and folders to find them in. Made on first use. A picked
// application joins the file-browser list, switched on; the controller
// takes only what it can run (a folder or another kind of file adds
// nothing).
ExecutableFileDialog {
    property var root
    title: qsTr("settings_bypass_apps_add")
    filterName: qsTr("settings_bypass_apps_filter")
    onAccepted: root.bypassAppAddedViaFileBrowser(fileUrl)
}
