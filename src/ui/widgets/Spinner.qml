import QtQuick
import Tavi.Theme
import Tavi.Widgets

// A small turning arc.
Item {
    id: root

    property color color: Theme.muted
    property bool running: visible

    implicitWidth: 16
    implicitHeight: 16

    TaviIcon {
        id: arc
        anchors.fill: parent
        name: "refresh"
        color: root.color
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.running
        }
    }
}
