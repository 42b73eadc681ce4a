pragma Singleton
import QtQuick 2.12

// The window's one visual language: colours, type scale, spacing, radii and
// the sizes of its controls. Every page, control and popup takes its look
// from here, so the window reads as one application. The window keeps this
// one (dark) theme whatever the desktop's appearance.
QtObject {
    // Surfaces, from the window's ground to what lies on it.
    readonly property color window: "#0e1a2b"
    readonly property color header: "#0a1422"
    readonly property color surface: "#16263d"
    readonly property color surfaceRaised: "#1e3352"
    readonly property color surfacePressed: "#26406a"
    readonly property color divider: "#22395a"
    readonly property color scrim: "#b3050b14"

    // Text. Each reads at the contrast the accessibility guidelines ask of
    // body text (4.5:1) on the window, its surfaces and the raised surface
    // of a hovered or chosen row.
    readonly property color textPrimary: "#ffffff"
    readonly property color textSecondary: "#a3b4cc"
    readonly property color textMuted: "#8a9fba"
    // Text and marks on the bright colours (the accent, the connection's
    // states, the hints): white would not stand out from them, the dark
    // ground does (4.5:1 and more).
    readonly property color textOnAccent: "#0a1422"
    // The ring round the control the keyboard acts on (3:1 and more on the
    // window's grounds and surfaces; on a coloured card the ring is the dark
    // of the card's text).
    readonly property color focusRing: "#ffffff"

    // The brand and the connection's states, each light enough for the
    // dark text on it.
    readonly property color accent: "#1fb57a"
    readonly property color accentPressed: "#179463"
    readonly property color link: "#5aa9f5"
    readonly property color off: "#e4646c"
    readonly property color connecting: "#d98e0b"
    readonly property color connected: "#1fb57a"
    readonly property color danger: "#f0646b"
    function statusColour(status) {
        return status === "CONNECTED" ? connected : status === "CONNECTING" ? connecting : off
    }

    // The switch: its track off, and on (on a status card the track is the
    // card's light).
    readonly property color switchOff: "#5d6f88"
    readonly property color switchOn: accent
    readonly property color switchKnob: "#ffffff"
    // Off on the status card, which is then in the off colour.
    readonly property color switchOnCardOff: "#a32f37"

    // A scroll bar's handle, at rest and under the pointer: it shows that a
    // list goes on (3:1 on every surface, as a control a person must see).
    readonly property color scrollHandle: textMuted
    readonly property color scrollHandleActive: textSecondary

    // The globe: sea, land and its rim.
    readonly property color globeSea: "#132640"
    readonly property color globeLand: "#3f79b0"
    readonly property color globeRim: "#6db4ff"
    readonly property real globeRimWidth: 0.35

    // Type scale (pixels) in the application's face.
    readonly property string fontFamily: Qt.application.font.family
    readonly property int displaySize: 24
    readonly property int titleSize: 18
    readonly property int headingSize: 15
    readonly property int bodySize: 14
    readonly property int smallSize: 12
    readonly property int captionSize: 11

    // Spacing and corners.
    readonly property int spacingXS: 4
    readonly property int spacingS: 8
    readonly property int spacingM: 12
    readonly property int spacingL: 16
    readonly property int spacingXL: 24
    readonly property int radiusS: 6
    readonly property int radiusM: 10
    readonly property int radiusL: 14

    // Sizes of the controls.
    readonly property int headerHeight: 56
    readonly property int pageBarHeight: 48
    readonly property int rowHeight: 52
    readonly property int buttonHeight: 40
    readonly property int iconButtonSize: 40
    readonly property int iconSize: 22
    readonly property int flagWidth: 28
    readonly property int flagHeight: 21
    readonly property int popupMaxWidth: 380
}
