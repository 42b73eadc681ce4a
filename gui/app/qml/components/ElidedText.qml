import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// One line of text that can be longer than its place (a location's or a
// network's name): cut short with an ellipsis, and shown whole in a tooltip
// while the pointer rests on it.
Text {
    id: label
    // Says to the window's layout test that an elided text stays readable.
    readonly property bool showsWholeTextOnHover: true

    color: Theme.textPrimary
    font.pixelSize: Theme.bodySize
    elide: Text.ElideRight
    maximumLineCount: 1
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && label.truncated
    ToolTip.delay: 500
    ToolTip.text: label.text
}
