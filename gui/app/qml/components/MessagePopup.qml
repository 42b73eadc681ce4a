import QtQuick 2.12
import QtQuick.Controls 2.12

// A modal message with a title, a text and buttons below; the window's
// dialogs and popups are made of it.
Popup {
    id: popup
    property alias title: titleText.text
    property alias text: bodyText.text
    default property alias buttons: buttonRow.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 40, 360) : 300
    modal: true
    closePolicy: Popup.NoAutoClose

    Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: title
        width: parent.width
        spacing: 10
        Text {
            id: titleText
            objectName: popup.objectName + "Title"
            width: parent.width
            wrapMode: Text.WordWrap
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            id: bodyText
            objectName: popup.objectName + "Text"
            width: parent.width
            wrapMode: Text.WordWrap
            font.pixelSize: 13
        }
        Row {
            id: buttonRow
            spacing: 8
        }
    }
}
