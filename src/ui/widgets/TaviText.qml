import QtQuick
import Tavi.Theme

// Text in the shared style: a size in pixels, a weight, a line height as a multiple of the size, the
// monospaced family on request, and letter spacing as a fraction of the size. Screen readers meet it as
// static text named by what it shows, unless it is `secret` (then it stays out of the tree).
Text {
    id: root

    // Text that must never reach the accessibility bus (anything derived from a key).
    property bool secret: false

    property real size: 14.5
    property int weight: 400
    property real lineHeightFactor: 1.7
    property bool mono: false
    property real tracking: NaN

    color: Theme.ink
    font.family: mono ? Theme.monoFamily : Theme.sansFamily
    font.pixelSize: size * Theme.textScale
    font.weight: weight
    font.letterSpacing: isNaN(tracking) ? 0 : tracking * size
    // The extra line spacing sits half above and half below the glyphs.
    lineHeight: lineHeightFactor
    lineHeightMode: Text.ProportionalHeight
    topPadding: Math.round(font.pixelSize * (lineHeightFactor - 1) / 2)
    bottomPadding: -topPadding
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: secret ? "" : text
    Accessible.ignored: secret || text === ""
}
