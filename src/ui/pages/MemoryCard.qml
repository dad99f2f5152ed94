import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// One memory: its kind, subject and importance; the content; its tags; when it last changed, how often it
// was used, and the way to forget it.
TaviCard {
    id: card

    required property string memoryId
    required property string kind
    required property string memoryText
    required property string subject
    required property var tags
    required property int importance
    required property var updatedAt
    required property int useCount
    signal forgetAsked(string id, string content)

    padding: 16
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                implicitWidth: kindLabel.implicitWidth + 16
                implicitHeight: 22
                radius: 11
                color: Theme.accentSoft
                TaviText {
                    id: kindLabel
                    anchors.centerIn: parent
                    text: PageText.kindLabel(card.kind)
                    color: Theme.accent
                    size: 11.5
                    weight: 600
                    lineHeightFactor: 1.2
                    wrapMode: Text.NoWrap
                }
            }
            TaviText {
                Layout.fillWidth: true
                visible: card.subject !== ""
                text: card.subject
                color: Theme.inkSoft
                size: 12.5
                weight: 500
                lineHeightFactor: 1.3
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                maximumLineCount: 1
            }
            Item {
                Layout.fillWidth: card.subject === ""
            }
            ImportanceDots {
                importance: card.importance
            }
        }
        TaviText {
            Layout.fillWidth: true
            text: card.memoryText
            size: 14.5
            lineHeightFactor: 1.65
        }
        Flow {
            Layout.fillWidth: true
            visible: card.tags.length > 0
            spacing: 10
            Repeater {
                model: card.tags
                TaviText {
                    required property string modelData
                    text: "#" + modelData
                    color: Theme.accent
                    size: 12
                    lineHeightFactor: 1.3
                    wrapMode: Text.NoWrap
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TaviText {
                text: PageText.relativeTime(card.updatedAt)
                color: Theme.inkFaint
                size: 12
                lineHeightFactor: 1.3
                wrapMode: Text.NoWrap
            }
            TaviText {
                visible: card.useCount > 0
                text: "用过 " + card.useCount + " 次"
                color: Theme.inkFaint
                size: 12
                lineHeightFactor: 1.3
                wrapMode: Text.NoWrap
            }
            Item { Layout.fillWidth: true }
            IconButton {
                implicitWidth: 28
                implicitHeight: 28
                Layout.rightMargin: -6
                Layout.bottomMargin: -4
                Layout.topMargin: -4
                iconName: "close"
                iconSize: 15
                tip: "忘掉这条"
                tint: Theme.inkFaint
                onClicked: card.forgetAsked(card.memoryId, card.memoryText)
            }
        }
    }
}
