import QtQuick
import Tavi.Theme

// A transient notice at the bottom of its parent.
Rectangle {
    id: root

    property int timeout: 3000

    function show(message) {
        label.text = message;
        opacity = 1;
        hideTimer.restart();
    }

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 96
    width: Math.min(parent.width - 48, label.implicitWidth + 36)
    height: label.implicitHeight + 20
    radius: 12
    color: Theme.isLight ? "#2b2a27" : "#e9e6df"
    opacity: 0
    visible: opacity > 0
    z: 100
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Behavior on opacity { NumberAnimation { duration: Theme.fast } }

    TaviText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.parent.width - 84)
        color: Theme.isLight ? "#f6f4ef" : "#1d1c1a"
        size: 13.5
        lineHeightFactor: 1.4
    }
    Timer {
        id: hideTimer
        interval: root.timeout
        onTriggered: root.opacity = 0
    }
}
