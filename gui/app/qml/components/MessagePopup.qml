import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// A modal message with a title, a text and buttons below, placed from the
// right in the order given (the box's main action first), wrapping to a new
// line when the box is narrow; the window's dialogs and popups are made of
// it.
ThemedPopup {
    id: popup
    property alias title: titleText.text
    property alias text: bodyText.text
    default property alias buttons: buttonRow.data

    height: Math.min(implicitHeight, maximumHeight)

    contentItem: Flickable {
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar { }
        Column {
            id: column
            Accessible.role: Accessible.Dialog
            Accessible.name: popup.title
            width: parent.width
            spacing: Theme.spacingM
            Text {
                id: titleText
                objectName: popup.objectName + "Title"
                width: parent.width
                wrapMode: Text.WordWrap
                color: Theme.textPrimary
                font.pixelSize: Theme.titleSize - 1
                font.bold: true
            }
            Text {
                id: bodyText
                objectName: popup.objectName + "Text"
                width: parent.width
                visible: text !== ""
                wrapMode: Text.WordWrap
                color: Theme.textSecondary
                font.pixelSize: Theme.bodySize
                lineHeight: 1.15
            }
            Item { width: 1; height: Theme.spacingXS }
            Flow {
                id: buttonRow
                width: parent.width
                layoutDirection: Qt.RightToLeft
                spacing: Theme.spacingS
            }
        }
    }
}
