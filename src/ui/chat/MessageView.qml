pragma ComponentBehavior: Bound

import QtQuick
import Qt.labs.qmlmodels
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers

// One chat item: the user's bubble or the companion's reply, chosen by the item's kind.
DelegateChooser {
    id: root

    property real columnWidth: 600
    signal imageTapped(string base64)
    // Something went to the clipboard (a message, a reply's source, a code block).
    signal copied()
    // "重新生成" on the last reply; "改一改" on the last user message, with what it held.
    signal regenerateRequested()
    signal editRequested(string itemId, string text, var images)

    function copyRow(view, row) {
        Clipboard.setText(view.model.textAt(row))
        root.copied()
    }

    role: "kind"

    DelegateChoice {
        roleValue: ChatItemsModel.User
        Item {
            id: userRow
            required property int index
            required property string text
            required property var images
            required property string preview
            required property string itemId
            width: ListView.view ? ListView.view.width : root.columnWidth
            height: bubble.implicitHeight + userActions.height + (index === 0 ? 0 : 26)
            // One node per row, so a reader can move from message to message.
            Accessible.role: Accessible.ListItem
            Accessible.name: "你：" + (preview !== "" ? preview : "（一张图）")
            UserBubble {
                id: bubble
                y: userRow.index === 0 ? 0 : 26
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.columnWidth
                columnWidth: root.columnWidth
                text: userRow.text
                images: userRow.images
                onImageTapped: base64 => root.imageTapped(base64)
            }
            Row {
                id: userActions
                anchors.top: bubble.bottom
                anchors.right: bubble.right
                height: 32
                spacing: 2
                ActionButton {
                    visible: userRow.text !== ""
                    iconName: "copy"
                    text: "复制"
                    onClicked: root.copyRow(userRow.ListView.view, userRow.index)
                }
                ActionButton {
                    visible: userRow.itemId === ChatProvider.lastUserId && !ChatProvider.busy
                    iconName: "edit"
                    text: "改一改"
                    Accessible.description: "把这条消息放回输入框，发出后替换它和之后的回复"
                    onClicked: root.editRequested(userRow.itemId, userRow.text, userRow.images)
                }
            }
        }
    }
    DelegateChoice {
        roleValue: ChatItemsModel.Assistant
        Item {
            id: replyRow
            required property int index
            // The text comes through the feed: the `text` role would hand the whole reply over after
            // every streamed piece.
            required property TextFeed textFeed
            required property bool hasText
            // The reasoning too comes through a feed, for the same reason.
            required property TextFeed reasoningFeed
            required property bool hasReasoning
            required property bool streaming
            required property ToolTraceModel tools
            required property bool wasTruncated
            required property var finishReason
            // The start of the text: refreshed when the text appears and when the reply ends, so the
            // row's name costs nothing per streamed piece. The whole text is in the block nodes.
            required property string preview
            // What the reply cost ("输入 … · 输出 …"), once it has ended; empty when unknown.
            required property string usageText
            width: ListView.view ? ListView.view.width : root.columnWidth
            // The reply's own buttons show once it has ended with text.
            readonly property bool finished: !streaming && hasText
            height: block.implicitHeight + (finished ? replyActions.height : 0) + (index === 0 ? 0 : 14)
            Accessible.role: Accessible.ListItem
            Accessible.name: "Tavi：" + (preview !== "" ? preview : streaming ? "正在回答…" : "")
            AssistantBlock {
                id: block
                y: replyRow.index === 0 ? 0 : 14
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.columnWidth
                textFeed: replyRow.textFeed
                hasText: replyRow.hasText
                reasoningFeed: replyRow.reasoningFeed
                hasReasoning: replyRow.hasReasoning
                streaming: replyRow.streaming
                tools: replyRow.tools
                wasTruncated: replyRow.wasTruncated
                viewTop: replyRow.ListView.view ? replyRow.ListView.view.contentY - replyRow.y - y : -Infinity
                viewBottom: replyRow.ListView.view ? viewTop + replyRow.ListView.view.height : Infinity
                incomplete: replyRow.finishReason === FinishReason.Incomplete
                onCopied: root.copied()
            }
            Row {
                id: replyActions
                visible: replyRow.finished
                anchors.top: block.bottom
                anchors.topMargin: 2
                x: block.x - 6
                height: 32
                spacing: 2
                ActionButton {
                    iconName: "copy"
                    text: "复制"
                    Accessible.description: "复制这条回复的 Markdown 原文"
                    onClicked: root.copyRow(replyRow.ListView.view, replyRow.index)
                }
                ActionButton {
                    iconName: "check"
                    text: block.selecting ? "不选了" : "选中文字"
                    onClicked: block.selecting ? (block.selecting = false)
                                               : block.startSelecting(replyRow.ListView.view.model.textAt(replyRow.index))
                }
                ActionButton {
                    visible: replyRow.ListView.view !== null && replyRow.index === replyRow.ListView.view.count - 1
                             && !ChatProvider.busy && ChatProvider.lastUserId !== ""
                    iconName: "refresh"
                    text: "重新生成"
                    Accessible.description: "换掉这条回复，重新回答上一条消息"
                    onClicked: root.regenerateRequested()
                }
                // Built, and its type read, once there is a figure: a Text that is not shown still loads its font.
                Loader {
                    active: replyRow.usageText !== ""
                    visible: active
                    anchors.verticalCenter: parent.verticalCenter
                    source: "UsageLine.qml"
                    onLoaded: item.text = Qt.binding(() => replyRow.usageText)
                }
            }
        }
    }

    // A small faint button under a message: an icon and a word. Three items, not a control: every row has two
    // or three of these, and the window's first frame builds a screenful of rows.
    component ActionButton: Rectangle {
        id: action

        property string iconName: ""
        property string text: ""
        readonly property bool hovered: hover.hovered
        readonly property bool pressed: tap.pressed

        signal clicked()

        implicitWidth: label.x + label.implicitWidth + 7
        implicitHeight: 28
        radius: 8
        color: hovered || activeFocus ? Theme.hairline : "transparent"
        // Reached with Tab, not taken by a click (the focus stays in the composer).
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.focusable: true
        Accessible.onPressAction: action.clicked()
        Keys.onSpacePressed: action.clicked()
        Keys.onReturnPressed: action.clicked()
        Keys.onEnterPressed: action.clicked()

        TaviIcon {
            id: icon
            x: 7
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: action.iconName
            color: action.hovered ? Theme.inkSoft : Theme.inkFaint
        }
        Text {
            id: label
            x: icon.x + icon.width + 4
            anchors.verticalCenter: parent.verticalCenter
            text: action.text
            color: action.hovered ? Theme.inkSoft : Theme.inkFaint
            font.family: Theme.sansFamily
            font.pixelSize: 12.5 * Theme.textScale
            Accessible.ignored: true
        }
        HoverHandler {
            id: hover
        }
        TapHandler {
            id: tap
            onTapped: action.clicked()
        }
    }
}
