import QtQuick
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// The memory search box: Enter searches; a text that becomes blank clears the search; × empties it.
TaviTextField {
    id: root

    signal search(string text)
    signal cleared()

    placeholderText: "搜记忆里的内容、标签…"
    leftPadding: 40
    rightPadding: clearButton.visible ? 40 : 14
    implicitHeight: 44
    inputMethodHints: Qt.ImhNoPredictiveText
    EnterKey.type: Qt.EnterKeySearch

    onTextEdited: {
        if (text.trim() === "")
            root.cleared();
    }
    onAccepted: root.search(text)

    TaviIcon {
        x: 13
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        name: "search"
        color: Theme.inkFaint
    }
    IconButton {
        id: clearButton
        objectName: "clearSearch"
        visible: root.text !== ""
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 30
        implicitHeight: 30
        iconName: "close"
        iconSize: 15
        tip: "清空搜索"
        onClicked: {
            root.clear();
            root.cleared();
            root.forceActiveFocus();
        }
    }
}
