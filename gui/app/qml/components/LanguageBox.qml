import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// A drop-down of the window's style that is as wide as its longest entry,
// so the chosen one always shows whole.
ComboBox {
    id: box

    // The widest entry's width, measured in the box's face.
    readonly property real widestEntry: {
        var widest = 0
        var entries = model || []
        for (var i = 0; i < entries.length; ++i)
            widest = Math.max(widest, metrics.advanceWidth(entries[i]))
        return widest
    }
    FontMetrics { id: metrics; font: box.font }

    implicitWidth: Math.ceil(widestEntry) + leftPadding + rightPadding + 2
    implicitHeight: 36
    leftPadding: Theme.spacingM
    rightPadding: Theme.spacingM + 20
    font.pixelSize: Theme.bodySize
    hoverEnabled: true
    FocusRing {
        shown: box.visualFocus
        controlRadius: Theme.radiusS
    }

    contentItem: Text {
        text: box.displayText
        font: box.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Image {
        x: box.width - width - Theme.spacingM + 4
        y: (box.height - height) / 2
        width: 16
        height: 16
        rotation: 90
        sourceSize: Qt.size(32, 32)
        source: "/images/icons/chevron.svg"
    }
    background: Rectangle {
        radius: Theme.radiusS + 2
        color: box.down ? Theme.surfacePressed : box.hovered ? Theme.surfaceRaised : Theme.window
        border.width: 1
        border.color: Theme.divider
    }
    delegate: ItemDelegate {
        width: box.popup.width
        highlighted: box.highlightedIndex === index
        contentItem: Text {
            text: modelData
            font: box.font
            color: Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: highlighted ? Theme.surfaceRaised : "transparent"
        }
    }
    popup: Popup {
        y: box.height + 4
        width: Math.max(box.width, 160)
        implicitHeight: contentItem.implicitHeight + 2 * padding
        padding: Theme.spacingXS
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            ScrollBar.vertical: ThemedScrollBar { }
        }
        background: Rectangle {
            color: Theme.surface
            radius: Theme.radiusS + 2
            border.width: 1
            border.color: Theme.divider
        }
    }
}
