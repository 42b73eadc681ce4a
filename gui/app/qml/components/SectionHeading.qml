import QtQuick 2.12
import "../theme"

// The heading above a card or a group of a list.
Text {
    topPadding: Theme.spacingL
    bottomPadding: Theme.spacingS
    leftPadding: Theme.spacingXS
    color: Theme.textMuted
    font.pixelSize: Theme.smallSize
    font.bold: true
    font.capitalization: Font.AllUppercase
    font.letterSpacing: 0.6
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
