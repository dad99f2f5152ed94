import QtQuick

// Holds one page of the shell: hidden pages stay alive, so their state survives switching.
Item {
    id: slot

    property bool shown: false
    property real slide: 0

    anchors.fill: parent
    visible: shown
    enabled: shown
    transform: Translate { y: slot.slide }
}
