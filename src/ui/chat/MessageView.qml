import QtQuick
import Qt.labs.qmlmodels
import Tavi.Theme

// One chat item: the user's bubble or the companion's reply, chosen by the item's kind.
DelegateChooser {
    id: root

    property real columnWidth: 600
    signal imageTapped(string base64)

    role: "kind"

    DelegateChoice {
        roleValue: "user"
        Item {
            id: userRow
            required property int index
            required property string text
            required property var images
            required property string preview
            width: ListView.view ? ListView.view.width : root.columnWidth
            height: bubble.implicitHeight + (index === 0 ? 0 : 26)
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
        }
    }
    DelegateChoice {
        roleValue: "assistant"
        Item {
            id: replyRow
            required property int index
            // The text comes through the feed: the `text` role would hand the whole reply over after
            // every streamed piece.
            required property var textFeed
            required property bool hasText
            // The reasoning too comes through a feed, for the same reason.
            required property var reasoningFeed
            required property bool hasReasoning
            required property bool streaming
            required property var tools
            required property bool wasTruncated
            required property var finishReason
            // The start of the text: refreshed when the text appears and when the reply ends, so the
            // row's name costs nothing per streamed piece. The whole text is in the block nodes.
            required property string preview
            width: ListView.view ? ListView.view.width : root.columnWidth
            height: block.implicitHeight + (index === 0 ? 0 : 14)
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
                incomplete: replyRow.finishReason === "incomplete"
            }
        }
    }
}
