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
    // Selecting: the reply's Markdown source in a read-only editor, to select with the mouse and copy with
    // Ctrl+C, in place of the formatted blocks (which are Texts: no selection, fixed line boxes).
    property bool selecting: false
    property string selectionText: ""

    // A code block's copy button copied its code.
    signal copied()

    function startSelecting(source) {
        selectionText = source
        selecting = true
        selectable.forceActiveFocus()
        selectable.selectAll()
    }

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

    // The call of this reply that waits for the user's yes.
    ApprovalCard {
        objectName: "approvalCard"
        width: root.width
        visible: root.streaming && ChatProvider.approval.pending
        server: visible ? ChatProvider.approval.server : ""
        tool: visible ? ChatProvider.approval.tool : ""
        arguments: visible ? ChatProvider.approval.arguments : ""
        onAnswered: (answer) => ChatProvider.approval.answer(answer)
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
        visible: root.hasText && !root.selecting
        feed: root.textFeed
        source: root.text
        onCopied: root.copied()
    }

    TextEdit {
        id: selectable
        visible: root.selecting
        width: root.width
        height: visible ? implicitHeight : 0
        text: root.selecting ? root.selectionText : ""
        readOnly: true
        selectByMouse: true
        persistentSelection: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        color: Theme.ink
        selectionColor: Theme.accentSoft
        selectedTextColor: Theme.ink
        font.family: Theme.sansFamily
        font.pixelSize: 15.5 * Theme.textScale
        Accessible.role: Accessible.EditableText
        Accessible.name: "回复原文"
        Accessible.readOnly: true
        Keys.onEscapePressed: root.selecting = false
    }

    Notice {
        width: root.width
        visible: root.wasTruncated || root.incomplete
        icon: "more"
        color: Theme.inkSoft
        text: "这一步太长，被截断了。说「继续」让它接着往下写。"
    }
}
