import QtQuick

// Holds one page of the shell: hidden pages stay alive, so their state survives switching. A page given as
// `source` is built only when it is first shown or when the shell preloads it after the window's first frames,
// so the first frame waits for the chat page alone.
Item {
    id: slot

    property bool shown: false
    property real slide: 0
    // A page file to build later (the chat page is a child instead).
    property url source
    property bool preload: false
    readonly property Item page: loader.item

    anchors.fill: parent
    visible: shown
    enabled: shown
    transform: Translate { y: slot.slide }

    Loader {
        id: loader
        anchors.fill: parent
        source: slot.source
        active: slot.source.toString() !== "" && (slot.shown || slot.preload)
    }
}
