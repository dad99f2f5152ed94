import QtQuick
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers

// A reply: reasoning (when shown), one tile per tool call, then the thinking dots or the formatted text,
// and a notice when the reply was cut short.
Column {
    id: root

    // The reply's text, as a TextFeed (from the chat list) or as a plain string.
    property var textFeed: null
    property string text: ""
    property bool hasText: text !== ""
    property string reasoning: ""
    // The reasoning as a TextFeed (from the chat list), with whether it has more than white space.
    property var reasoningFeed: null
    property bool hasReasoning: reasoning.trim() !== ""
    property bool streaming: false
    property var tools: null
    property bool wasTruncated: false
    // The part of this block on screen (its own coordinates): a long reply builds only what is near it.
    property real viewTop: -Infinity
    property real viewBottom: Infinity
    property bool incomplete: false

    readonly property bool showReasoning: SettingsProvider.streamReasoning && hasReasoning
    readonly property int toolCount: toolList.count

    spacing: 10

    ReasoningBlock {
        width: root.width
        visible: root.showReasoning
        reasoning: root.showReasoning ? root.reasoning : ""
        feed: root.showReasoning ? root.reasoningFeed : null
        hasText: root.showReasoning
        streaming: root.streaming
    }

    Repeater {
        id: toolList
        model: root.tools
        ToolTraceTile {
            width: root.width
        }
    }

    ThinkingDots {
        visible: root.streaming && !root.hasText && root.toolCount === 0 && !root.showReasoning
        height: visible ? implicitHeight + 12 : 0
        topPadding: 6
    }

    MarkdownText {
        id: markdown
        width: root.width
        viewTop: root.viewTop - y
        viewBottom: root.viewBottom - y
        visible: root.hasText
        feed: root.textFeed
        source: root.text
    }

    Notice {
        width: root.width
        visible: root.wasTruncated || root.incomplete
        icon: "more"
        color: Theme.inkSoft
        text: "这一步太长，被截断了。说「继续」让它接着往下写。"
    }
}
