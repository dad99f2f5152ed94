import QtQuick
import QtQuick.Controls.Basic
import Tavi.Theme
import Tavi.Widgets

// One conversation in the list: its title, the time of its last message, a pin when pinned, and its menu
// (rename, pin, export, delete). The open one is highlighted.
AbstractButton {
    id: row

    required property int index
    required property string conversationId
    required property string title
    required property string time
    required property bool pinned
    required property bool current

    signal renameAsked(string id, string title)
    signal deleteAsked(string id, string title)
    signal exportAsked(string id, int format)

    implicitHeight: 56
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: title + "，" + time + (pinned ? "，已置顶" : "") + (current ? "，正在看" : "")
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 12
        color: row.current ? Theme.accentSoft : row.hovered || row.visualFocus ? Theme.hairline : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.fast } }
    }

    contentItem: Item {
        Column {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: more.left
            anchors.rightMargin: 2
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            TaviText {
                width: parent.width
                text: row.title
                size: 14
                weight: row.current ? 600 : 500
                color: row.current ? Theme.accent : Theme.ink
                lineHeightFactor: 1.35
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                Accessible.ignored: true
            }
            Row {
                spacing: 4
                TaviIcon {
                    visible: row.pinned
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    name: "bookmark"
                    color: Theme.accent
                }
                TaviText {
                    text: row.pinned ? "置顶 · " + row.time : row.time
                    size: 12
                    color: Theme.inkFaint
                    lineHeightFactor: 1.3
                    wrapMode: Text.NoWrap
                    Accessible.ignored: true
                }
            }
        }
        IconButton {
            id: more
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 32
            implicitHeight: 32
            iconName: "more"
            iconSize: 17
            tip: "对话「" + row.title + "」的更多操作"
            onClicked: {
                menu.active = true;
                menu.item.popup(more, 0, more.height);
            }
        }
    }

    // Built the first time it is asked for: a long list would otherwise build a menu for every row it shows.
    Loader {
        id: menu
        active: false
        sourceComponent: Menu {
            MenuItem {
                text: "重命名"
                Accessible.name: text
                onTriggered: row.renameAsked(row.conversationId, row.title)
            }
            MenuItem {
                text: row.pinned ? "取消置顶" : "置顶"
                Accessible.name: text
                onTriggered: ConversationsProvider.setPinned(row.conversationId, !row.pinned)
            }
            MenuItem {
                text: "导出为 Markdown"
                Accessible.name: text
                onTriggered: row.exportAsked(row.conversationId, ConversationsProvider.Markdown)
            }
            MenuItem {
                text: "导出为 JSON"
                Accessible.name: text
                onTriggered: row.exportAsked(row.conversationId, ConversationsProvider.Json)
            }
            MenuItem {
                text: "删除"
                Accessible.name: text
                onTriggered: row.deleteAsked(row.conversationId, row.title)
            }
        }
    }
}
