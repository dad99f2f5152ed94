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
        const editor = selectable.item
        editor.forceActiveFocus()
        editor.selectAll()
    }

    readonly property bool showReasoning: SettingsProvider.streamReasoning && hasReasoning
    // From the list of calls itself: the tiles are made from it only once it has one.
    readonly property int toolCount: tools ? tools.count : 0

    spacing: 10

    // The parts a finished reply seldom shows are built only while they show, and their types read the first
    // time one does: a long history builds many replies at once (the window's first frame among them), and
    // that frame waits for every type it names.
    Loader {
        width: root.width
        active: root.showReasoning
        visible: active
        source: "ReasoningBlock.qml"
        onLoaded: {
            item.hasText = true;
            item.reasoning = Qt.binding(() => root.reasoning);
            item.feed = Qt.binding(() => root.reasoningFeed);
            item.streaming = Qt.binding(() => root.streaming);
        }
    }

    // The tiles' type is read the first time a reply has a tool call (a tile is as wide as the block).
    Repeater {
        model: root.tools
        delegate: root._toolTile
    }
    // Through a flag, so the component is made once: a new one at each call would build every tile again.
    readonly property bool _hasTools: toolCount > 0
    readonly property Component _toolTile: _hasTools ? Qt.createComponent("ToolTraceTile.qml") : null

    // The call of this reply that waits for the user's yes.
    Loader {
        width: root.width
        active: root.streaming && ChatProvider.approval.pending
        visible: active
        source: "ApprovalCard.qml"
        onLoaded: {
            item.objectName = "approvalCard";
            item.server = Qt.binding(() => ChatProvider.approval.server);
            item.tool = Qt.binding(() => ChatProvider.approval.tool);
            item.arguments = Qt.binding(() => ChatProvider.approval.arguments);
            item.answered.connect(answer => ChatProvider.approval.answer(answer));
        }
    }

    Loader {
        active: root.streaming && !root.hasText && root.toolCount === 0 && !root.showReasoning
        visible: active
        source: "ThinkingDots.qml"
        onLoaded: {
            const dots = item;
            dots.topPadding = 6;
            dots.height = Qt.binding(() => dots.implicitHeight + 12);
        }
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

    Loader {
        id: selectable
        width: root.width
        active: root.selecting
        visible: active
        sourceComponent: TextEdit {
            text: root.selectionText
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
    }

    Loader {
        width: root.width
        active: root.wasTruncated || root.incomplete
        visible: active
        source: "Notice.qml"
        // In the notice's own colour and with its own icon.
        onLoaded: item.text = "这一步太长，被截断了。说「继续」让它接着往下写。"
    }
}
