import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers

// The conversations: a search field over the list; while a text is searched, the messages found in every
// conversation instead. Choosing an entry opens it (and says so through `chosen`, which closes a drawer).
Rectangle {
    id: pane

    readonly property alias searchField: search
    signal chosen()
    signal exportAsked(string id, int format)
    signal importAsked()

    function focusSearch() {
        search.forceActiveFocus();
        search.selectAll();
    }

    // The column and the drawer each have a field; the search they show is the one both share.
    Connections {
        target: ConversationsProvider
        function onQueryChanged() {
            if (!search.activeFocus && search.text.trim() !== ConversationsProvider.query)
                search.text = ConversationsProvider.query;
        }
    }

    // Down from the field goes to the first entry shown, up and down move between entries.
    function focusFirstEntry() {
        const view = pane.searching ? hits : list;
        if (view.count === 0)
            return;
        view.positionViewAtBeginning();
        const first = view.itemAtIndex(0);
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason);
    }

    // What another program (tavi-cli) changed shows when the list comes into view again.
    onVisibleChanged: if (visible) ConversationsProvider.refresh()

    color: Theme.raised
    Accessible.role: Accessible.Pane
    Accessible.name: "对话列表"

    Item {
        id: head
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        TaviText {
            x: 18
            anchors.verticalCenter: parent.verticalCenter
            text: "对话"
            size: 16
            weight: 650
            lineHeightFactor: 1.2
            Accessible.role: Accessible.Heading
        }
        IconButton {
            id: importButton
            anchors.right: newButton.left
            anchors.verticalCenter: parent.verticalCenter
            iconName: "download"
            tip: "导入对话"
            onClicked: pane.importAsked()
        }
        IconButton {
            id: newButton
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            iconName: "plus"
            tip: "新话题（Ctrl+N）"
            onClicked: {
                ConversationsProvider.newConversation();
                pane.chosen();
            }
        }
    }

    TaviTextField {
        id: search
        anchors.top: head.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        implicitHeight: 40
        placeholderText: "搜所有对话（Ctrl+K）"
        accessibleName: "搜所有对话"
        leftPadding: 38
        rightPadding: clear.visible ? 38 : 12
        inputMethodHints: Qt.ImhNoPredictiveText
        // Searching as one types, a moment after the last key.
        onTextEdited: searchDelay.restart()
        onAccepted: {
            searchDelay.stop();
            ConversationsProvider.search(text);
        }
        Keys.onDownPressed: pane.focusFirstEntry()
        Keys.onEscapePressed: event => {
            if (text === "") {
                event.accepted = false;
                return;
            }
            clear();
            ConversationsProvider.search("");
        }
        Timer {
            id: searchDelay
            interval: 150
            onTriggered: ConversationsProvider.search(search.text)
        }
        TaviIcon {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 17
            height: 17
            name: "search"
            color: Theme.inkFaint
        }
        IconButton {
            id: clear
            visible: search.text !== ""
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 30
            implicitHeight: 30
            iconName: "close"
            iconSize: 15
            tip: "清空搜索"
            onClicked: {
                search.clear();
                ConversationsProvider.search("");
                search.forceActiveFocus();
            }
        }
    }

    readonly property bool searching: ConversationsProvider.query !== ""

    ListView {
        id: list
        objectName: "conversationList"
        anchors.top: search.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        visible: !pane.searching
        clip: true
        spacing: 2
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: ConversationsProvider.conversations
        Accessible.role: Accessible.List
        Accessible.name: "对话"
        delegate: ConversationRow {
            width: ListView.view.width
            Keys.onDownPressed: if (index + 1 < list.count) { list.positionViewAtIndex(index + 1, ListView.Contain); list.itemAtIndex(index + 1).forceActiveFocus(Qt.TabFocusReason); }
            Keys.onUpPressed: if (index > 0) { list.positionViewAtIndex(index - 1, ListView.Contain); list.itemAtIndex(index - 1).forceActiveFocus(Qt.TabFocusReason); } else search.forceActiveFocus()
            onClicked: {
                ConversationsProvider.open(conversationId);
                pane.chosen();
            }
            onRenameAsked: (id, title) => {
                renameDialog.conversationId = id;
                renameField.text = title;
                renameDialog.open();
                renameField.selectAll();
                renameField.forceActiveFocus();
            }
            onDeleteAsked: (id, title) => {
                confirmDelete.conversationId = id;
                confirmDelete.message = "「" + title + "」里说过的话都会删掉，找不回来。Tavi 记住的关于你的事不会动。";
                confirmDelete.open();
            }
            onExportAsked: (id, format) => pane.exportAsked(id, format)
        }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    }
    TaviText {
        anchors.top: search.bottom
        anchors.topMargin: 28
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        visible: !pane.searching && list.count === 0
        text: "还没有别的对话。说点什么，这里就有了。"
        color: Theme.inkFaint
        size: 13
        lineHeightFactor: 1.5
    }

    ListView {
        id: hits
        anchors.fill: list
        visible: pane.searching
        clip: true
        spacing: 2
        boundsBehavior: Flickable.StopAtBounds
        model: ConversationsProvider.hits
        Accessible.role: Accessible.List
        Accessible.name: "搜索结果"
        header: TaviText {
            width: ListView.view.width
            leftPadding: 12
            // The search stops at the newest 50.
            text: hits.count === 0 ? "没找到说过这些话的对话。"
                : hits.count >= 50 ? "最近的 50 条" : "找到 " + hits.count + " 条"
            color: Theme.inkFaint
            size: 12.5
            lineHeightFactor: 2
        }
        delegate: SearchHitRow {
            width: ListView.view.width
            Keys.onDownPressed: if (index + 1 < hits.count) { hits.positionViewAtIndex(index + 1, ListView.Contain); hits.itemAtIndex(index + 1).forceActiveFocus(Qt.TabFocusReason); }
            Keys.onUpPressed: if (index > 0) { hits.positionViewAtIndex(index - 1, ListView.Contain); hits.itemAtIndex(index - 1).forceActiveFocus(Qt.TabFocusReason); } else search.forceActiveFocus()
            onClicked: {
                ConversationsProvider.openHit(conversationId, messageId);
                pane.chosen();
            }
        }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    }

    FormDialog {
        id: renameDialog
        property string conversationId: ""
        parent: T.Overlay.overlay
        title: "重命名对话"
        confirmText: "保存"
        TaviTextField {
            id: renameField
            Layout.fillWidth: true
            implicitWidth: 300
            placeholderText: "对话的名字（留空就用第一句话）"
            accessibleName: "对话的名字"
            onAccepted: renameDialog.accept()
        }
        onAccepted: ConversationsProvider.rename(conversationId, renameField.text)
    }

    ConfirmDialog {
        id: confirmDelete
        property string conversationId: ""
        parent: T.Overlay.overlay
        title: "删除这个对话？"
        cancelText: "算了"
        confirmText: "删除"
        onConfirmed: ConversationsProvider.remove(conversationId)
    }
}
