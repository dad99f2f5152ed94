import QtQuick
import Tavi.Theme

// Stand-in until the Markdown view lands: the reply as plain text.
TaviText {
    property string source: ""
    text: source
    size: 15.5
    lineHeightFactor: 1.72
}
