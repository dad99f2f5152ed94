import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// What the companion remembers: the index or a search result as cards in a column at most 760 wide, the
// stored total below, and the way to make it forget one memory.
Item {
    id: page

    readonly property bool wide: width >= 720
    readonly property real columnWidth: Math.min(760, width - 2 * (wide ? 32 : 14))
    readonly property alias searchField: search
    readonly property alias list: cards
    readonly property alias forgetDialog: confirm
    property string _forgetId: ""

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        sideInset: page.wide ? 24 : 14
        title: "记忆"
        IconButton {
            iconName: "refresh"
            tip: "刷新"
            onClicked: MemoryProvider.load()
        }
    }

    MemorySearchField {
        id: search
        anchors.top: bar.bottom
        anchors.topMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.columnWidth
        onSearch: text => MemoryProvider.search(text)
        onCleared: MemoryProvider.clearSearch()
    }

    Item {
        id: area
        anchors.top: search.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right

        Spinner {
            anchors.centerIn: parent
            visible: MemoryProvider.loading
            width: 22
            height: 22
            color: Theme.brand
        }

        ColumnLayout {
            id: empty
            objectName: "emptyState"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -40
            width: Math.min(340, page.columnWidth)
            visible: !MemoryProvider.loading && MemoryProvider.shown === 0
            spacing: 10
            TaviIcon {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 44
                implicitHeight: 44
                name: MemoryProvider.searching ? "search-off" : "memory"
                color: Theme.outline
            }
            TaviText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: MemoryProvider.searching ? "没找到跟「" + MemoryProvider.query + "」有关的" : "还什么都没记住"
                size: 16
                weight: 600
                lineHeightFactor: 1.45
            }
            TaviText {
                Layout.fillWidth: true
                visible: !MemoryProvider.searching
                horizontalAlignment: Text.AlignHCenter
                text: "聊天的时候说点关于你自己的事，我会记下来。"
                color: Theme.inkSoft
                size: 13
                lineHeightFactor: 1.6
            }
        }

        ListView {
            id: cards
            anchors.fill: parent
            visible: !MemoryProvider.loading && MemoryProvider.shown > 0
            model: MemoryProvider.entries
            spacing: 12
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            delegate: Item {
                id: slot
                required property string memoryId
                required property string kind
                required property string content
                required property string subject
                required property var tags
                required property int importance
                required property var updatedAt
                required property int useCount
                width: cards.width
                height: card.implicitHeight
                MemoryCard {
                    id: card
                    x: (cards.width - width) / 2
                    width: page.columnWidth
                    memoryId: slot.memoryId
                    kind: slot.kind
                    memoryText: slot.content
                    subject: slot.subject
                    tags: slot.tags
                    importance: slot.importance
                    updatedAt: slot.updatedAt
                    useCount: slot.useCount
                    onForgetAsked: (id, text) => page.askForget(id, text)
                }
            }
            footer: Item {
                width: cards.width
                height: 56
                TaviText {
                    objectName: "footer"
                    anchors.centerIn: parent
                    text: MemoryProvider.searching
                          ? "在 " + MemoryProvider.total + " 条记忆里找到 " + MemoryProvider.shown + " 条"
                          : "一共 " + MemoryProvider.total + " 条"
                    color: Theme.inkFaint
                    size: 12.5
                    lineHeightFactor: 1.3
                }
            }
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
                contentItem: Rectangle {
                    implicitWidth: 5
                    radius: 2.5
                    color: Theme.outline
                    opacity: parent.active ? 0.9 : 0.0
                    Behavior on opacity { NumberAnimation { duration: Theme.fast } }
                }
            }
        }
    }

    function askForget(id, text) {
        _forgetId = id;
        confirm.message = "「" + text + "」\n\n删了就真没了。";
        confirm.open();
    }

    ConfirmDialog {
        id: confirm
        parent: T.Overlay.overlay
        title: "让它忘掉？"
        cancelText: "留着"
        confirmText: "忘掉"
        destructive: true
        onConfirmed: MemoryProvider.remove(page._forgetId)
    }
}
