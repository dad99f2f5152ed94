import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// A small icon and a short wrapping text, both in the notice's colour.
RowLayout {
    id: root

    property color color: Theme.inkSoft
    property string icon: "more"
    property string text: ""

    spacing: 6
    TaviIcon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 3
        implicitWidth: 15
        implicitHeight: 15
        name: root.icon
        color: root.color
    }
    TaviText {
        Layout.fillWidth: true
        text: root.text
        color: root.color
        size: 13
        lineHeightFactor: 1.6
    }
}
