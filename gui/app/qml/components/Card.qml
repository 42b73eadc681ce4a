import QtQuick 2.12
import "../theme"

// A rounded panel that groups rows of a page; its rows stack inside it.
Rectangle {
    id: card
    default property alias rows: column.data

    implicitHeight: column.implicitHeight
    color: Theme.surface
    radius: Theme.radiusM

    Column {
        id: column
        width: parent.width
    }
}
