import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets
import Tavi.Chat
import Tavi.Controllers

// The chat page with the conversations beside it: a column from 1200 wide (the list button hides and shows
// it), a drawer below that. Ctrl+N starts a new conversation, Ctrl+K goes to the search; exports and imports
// go through the system's file dialogs.
Item {
    id: root

    signal openSettings()

    // Whether the column shows when the window is wide enough for it.
    property bool listShown: true
    readonly property bool listFits: (Window.width > 0 ? Window.width : width) >= 1200
    readonly property bool listDocked: listShown && listFits
    readonly property alias chatPage: chat
    // The docked column's and the drawer's conversation panes, each built (and its types read) the first time
    // it is shown (null until then): a window only ever shows one of them at a time, and most never show the
    // other.
    readonly property alias pane: column.item
    readonly property alias drawer: drawer
    readonly property alias drawerPane: drawerPane.item

    function toggleList() {
        if (listFits)
            listShown = !listShown;
        else if (drawer.opened)
            drawer.close();
        else
            drawer.open();
    }
    function focusSearch() {
        if (listDocked) {
            column.item.focusSearch();
        } else {
            drawer.open();
            drawerPane.item.focusSearch();
        }
    }
    function startNewConversation() {
        ConversationsProvider.newConversation();
        drawer.close();
        if (chat.composer)
            chat.composer.field.forceActiveFocus();
    }
    function exportConversation(id, format) {
        drawer.close();
        const problem = FilePicking.dialogProblem();
        if (problem !== "") {
            chat.toast(problem);
            return;
        }
        exportDialog.active = true;
        const dialog = exportDialog.item;
        dialog.conversationId = id;
        dialog.format = format;
        dialog.selectedFile = FilePicking.fileIn(FilePicking.documentsFolder,
                                                 ConversationsProvider.suggestedFileName(id, format));
        dialog.open();
    }
    function importConversation() {
        drawer.close();
        const problem = FilePicking.dialogProblem();
        if (problem !== "") {
            chat.toast(problem);
            return;
        }
        importDialog.active = true;
        importDialog.item.open();
    }

    onListFitsChanged: if (listFits) drawer.close()

    Shortcut {
        sequence: "Ctrl+N"
        enabled: root.visible
        onActivated: root.startNewConversation()
    }
    Shortcut {
        sequence: "Ctrl+K"
        enabled: root.visible
        onActivated: root.focusSearch()
    }
    Connections {
        target: ConversationsProvider
        function onFailed(text) {
            chat.toast(text);
        }
    }

    Loader {
        id: column
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: root.listDocked ? 300 : 0
        visible: root.listDocked
        active: false
        Binding on active {
            when: root.listDocked
            value: true
            restoreMode: Binding.RestoreNone
        }
        source: "ConversationPane.qml"
        onLoaded: {
            item.exportAsked.connect(root.exportConversation);
            item.importAsked.connect(root.importConversation);
        }
    }
    Rectangle {
        visible: column.visible
        anchors.right: column.right
        width: 1
        height: column.height
        color: Theme.hairline
    }

    ChatPage {
        id: chat
        anchors.left: column.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        listTip: root.listFits ? (root.listShown ? "收起对话列表" : "显示对话列表") : "对话列表"
        onOpenSettings: root.openSettings()
        onListToggleRequested: root.toggleList()
        onNewConversationRequested: root.startNewConversation()
    }

    T.Drawer {
        id: drawer
        edge: Qt.LeftEdge
        rightPadding: 1
        enter: Transition { SmoothedAnimation { velocity: 5 } }
        exit: Transition { SmoothedAnimation { velocity: 5 } }
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
        width: Math.min(340, (Window.width > 0 ? Window.width : root.width) * 0.86)
        height: Window.height > 0 ? Window.height : root.height
        interactive: !root.listFits
        // The pane reads the list again itself when it comes into view.
        onAboutToShow: drawerPane.active = true
        background: Rectangle { color: Theme.raised }
        Loader {
            id: drawerPane
            anchors.fill: parent
            active: false
            source: "ConversationPane.qml"
            onLoaded: {
                item.chosen.connect(drawer.close);
                item.exportAsked.connect(root.exportConversation);
                item.importAsked.connect(root.importConversation);
            }
        }
    }

    // The system's save and open dialogs, built (and their types read) the first time one is asked for; loaded
    // this way, a dialog has no item parent to find its window through.
    Loader {
        id: exportDialog
        active: false
        source: "ExportDialog.qml"
        onLoaded: {
            item.parentWindow = root.Window.window;
            item.reported.connect(chat.toast);
        }
    }
    Loader {
        id: importDialog
        active: false
        source: "ImportDialog.qml"
        onLoaded: {
            item.parentWindow = root.Window.window;
            item.reported.connect(chat.toast);
        }
    }
}
