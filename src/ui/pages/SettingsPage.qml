import QtQuick
import Tavi.Theme
import Tavi.Widgets

// Placeholder until the page is built: its title only.
Item {
    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }
    TaviText {
        x: 24
        y: 14
        text: "设置"
        size: 22
        weight: 600
        lineHeightFactor: 1.38
        Accessible.role: Accessible.Heading
    }
}
