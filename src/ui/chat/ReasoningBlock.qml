import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// The model's reasoning, folded under a one-line header; it starts folded, also while streaming. Unfolded,
// the text is laid out in pieces, so reasoning that keeps streaming re-lays out only its last piece.
Column {
    id: root

    property string reasoning: ""
    // A TextFeed to follow instead of `reasoning` (the chat list's, while a reply streams).
    property var feed: null
    // More than white space to show; with a feed, its owner says so without the text being handed over.
    property bool hasText: reasoning.trim() !== ""
    property bool streaming: false
    property bool expanded: false

    visible: hasText
    spacing: 6

    AbstractButton {
        id: header
        width: headerRow.implicitWidth
        height: headerRow.implicitHeight + 4
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (enabled) clicked()
        Accessible.name: label.text
        onClicked: root.expanded = !root.expanded

        RowLayout {
            id: headerRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Spinner {
                visible: root.streaming
                color: Theme.muted
                implicitWidth: 14
                implicitHeight: 14
            }
            TaviIcon {
                visible: !root.streaming
                implicitWidth: 16
                implicitHeight: 16
                name: "think"
                color: Theme.muted
            }
            TaviText {
                id: label
                text: root.streaming ? "思考中…" : "思考过程"
                color: Theme.muted
                size: 13
                lineHeightFactor: 1.3
            }
            TaviIcon {
                implicitWidth: 14
                implicitHeight: 14
                name: "chevron"
                color: Theme.muted
                rotation: root.expanded ? 90 : 0
                Behavior on rotation { NumberAnimation { duration: Theme.fold; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
            }
        }
    }

    Item {
        id: body
        width: parent.width
        height: root.expanded ? content.implicitHeight : 0
        clip: true
        visible: height > 0
        Behavior on height { NumberAnimation { duration: Theme.fold; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }

        Item {
            id: content
            width: parent.width
            implicitHeight: pieces.implicitHeight + 4
            Rectangle {
                width: 2
                height: parent.height
                radius: 1
                color: Theme.hairline
            }
            Column {
                id: pieces
                x: 12
                width: parent.width - 12
                Repeater {
                    model: ChunkListModel {
                        feed: root.feed
                        text: root.reasoning
                        trimmed: true
                        // Nothing is laid out while folded.
                        active: root.expanded || body.visible
                    }
                    TaviText {
                        required property string segment
                        width: pieces.width
                        text: segment
                        color: Theme.muted
                        size: 13.5
                        lineHeightFactor: 1.65
                    }
                }
            }
        }
    }
}
