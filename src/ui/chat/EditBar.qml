import QtQuick
import Tavi.Theme
import Tavi.Widgets

// Above the composer while the last user message is being edited: what the next send does, and the way back.
Item {
    id: root

    signal cancelled()

    TaviIcon {
        id: editIcon
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 15
        height: 15
        name: "edit"
        color: Theme.inkSoft
    }
    TaviText {
        anchors.left: editIcon.right
        anchors.leftMargin: 6
        anchors.right: cancelEdit.left
        anchors.verticalCenter: parent.verticalCenter
        text: "改上一条消息：发出后替换它和之后的回复"
        color: Theme.inkSoft
        size: 13
        lineHeightFactor: 1.3
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
    }
    TextButton {
        id: cancelEdit
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 30
        text: "算了"
        tint: Theme.inkSoft
        onClicked: root.cancelled()
    }
}
