import QtQuick 2.12
import QtQuick.Templates 2.12 as T
import "../theme"

// The scroll bar of the window's style, attached to every view that can
// outgrow its room. Its handle shows for as long as the view's content is
// larger than the view, not only while it moves: a list cut at the window's
// edge then reads as one that goes on, not as one that is cut.
T.ScrollBar {
    id: bar
    readonly property bool needed: size < 1.0

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    padding: 2
    visible: needed && policy !== T.ScrollBar.AlwaysOff
    hoverEnabled: true
    // A handle long enough to find and to grab.
    minimumSize: orientation === Qt.Horizontal ? (width > 0 ? Math.min(1, 32 / width) : 0)
                                               : (height > 0 ? Math.min(1, 32 / height) : 0)

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: Math.min(width, height) / 2
        color: bar.pressed || bar.hovered ? Theme.scrollHandleActive : Theme.scrollHandle
    }
}
