import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets
import Tavi.Chat
import Tavi.Controllers

// The conversation: the stored and live chat items, following the newest text while the user stays near
// the bottom, an empty state, the error banner and the composer.
Item {
    id: page

    signal openSettings()
    // The list button and "新话题" in the top bar; the conversations beside the page act on them.
    signal listToggleRequested()
    signal newConversationRequested()
    // What the list button says: the column's state, or the drawer.
    property string listTip: "对话列表"

    // Whether the list follows the newest content: true while the user is within 40 of the bottom.
    property bool sticky: true
    // Bumped after the conversation is cleared, which replaces the composer with a fresh one.
    property int composerGeneration: 0
    readonly property bool wide: (Window.window ? Window.window.width : width) >= 720
    readonly property real columnWidth: Math.min(760, width - 2 * (wide ? 32 : 14))
    readonly property alias list: messages
    readonly property Item composer: composerSlot.count > 0 ? composerSlot.itemAt(0) : null

    // The user message being edited ("改一改"): the next send replaces it; empty when none.
    property string editingId: ""
    readonly property bool editing: editingId !== "" && editingId === ChatProvider.lastUserId

    property bool _jumping: false

    function maxOffset() {
        const top = messages.originY - messages.topMargin;
        return Math.max(top, messages.originY + messages.contentHeight + messages.bottomMargin - messages.height);
    }
    property real _lastY: 0
    property real _lastHeight: 0

    // Scrolling re-decides the flag: following exactly while within 40 of the bottom. The list also moves
    // itself while it re-estimates the heights of its delegates; such a move (the content height changed
    // with it) never turns following off. A drag, flick or scroll-bar drag always counts; a wheel turn
    // counts as soon as it moves the view up away from the bottom.
    function onScroll() {
        if (_jumping || !messages.visible)
            return;
        const near = messages.contentY >= maxOffset() - 40;
        const byHand = messages.moving || messages.dragging || messages.flicking || scrollBar.pressed;
        if (byHand || near)
            sticky = near;
        else if (messages.contentY < _lastY && messages.contentHeight === _lastHeight)
            sticky = false;
        _lastY = messages.contentY;
        _lastHeight = messages.contentHeight;
    }
    function followIfSticky() {
        if (sticky)
            Qt.callLater(jumpToEnd);
    }
    function jumpToEnd() {
        if (!page.visible || !messages.visible || !sticky)
            return;
        _jumping = true;
        messages.positionViewAtEnd(); // builds the last delegates, so their real heights count
        messages.contentY = maxOffset();
        _lastY = messages.contentY;
        _lastHeight = messages.contentHeight;
        _jumping = false;
    }
    // Puts the last user message back into the composer; sending then replaces it.
    function startEditing(id, text, images) {
        if (!composer)
            return;
        editingId = id;
        composer.field.text = text;
        composer.pendingImage = images && images.length > 0 ? images[0] : null;
        composer.field.forceActiveFocus();
        composer.field.cursorPosition = composer.field.length;
    }
    function stopEditing() {
        editingId = "";
        if (composer) {
            composer.field.clear();
            composer.pendingImage = null;
        }
    }
    function send(text, images) {
        if (editing) {
            const id = editingId;
            editingId = "";
            ChatProvider.resend(id, text, images);
        } else {
            editingId = "";
            ChatProvider.send(text, images);
        }
    }
    // A row asked for from outside (a reminder's notification): shown in the middle, and the list stops
    // following the end so the next streamed piece does not pull it away.
    function reveal(row) {
        if (row < 0 || row >= messages.count)
            return;
        sticky = row === messages.count - 1;
        _jumping = true;
        messages.positionViewAtIndex(row, sticky ? ListView.End : ListView.Center);
        _lastY = messages.contentY;
        _lastHeight = messages.contentHeight;
        _jumping = false;
    }
    // A tool call waiting for the user's yes is brought into view: the run does nothing until it is answered.
    Connections {
        target: ChatProvider.approval
        function onPendingChanged() {
            if (!ChatProvider.approval.pending)
                return;
            page.sticky = true;
            Qt.callLater(page.jumpToEnd);
        }
    }
    function toast(message) {
        if (!page.visible)
            return;
        notice.active = true;
        notice.item.show(message);
    }
    // Opens the system's file dialog; `done` receives {base64Data, mimeType} or null. Where no dialog can
    // open, a notice says why and the composer keeps what was typed.
    function pickImage(done) {
        const problem = FilePicking.dialogProblem();
        if (problem !== "") {
            page.toast(problem);
            done(null);
            return;
        }
        picker.active = true;
        picker.item.done = done;
        picker.item.open();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    Connections {
        target: ConversationsProvider
        // Another conversation: follow its end; whatever was being edited belonged to the one before.
        function onCurrentIdChanged() {
            page.sticky = true;
            page.editingId = "";
            page.followIfSticky();
        }
    }

    // Top bar: the list button, the title mark, "新话题", and the clear button once there is something to
    // clear.
    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: page.wide ? 12 : 6
            spacing: 9
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                iconName: "chat"
                tip: page.listTip
                onClicked: page.listToggleRequested()
            }
            TaviMark {
                width: 26
                height: 26
                anchors.verticalCenter: parent.verticalCenter
            }
            TaviText {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.appTitle
                size: 16
                weight: 650
                lineHeightFactor: 1.2
                tracking: -0.012
                Accessible.role: Accessible.Heading
            }
            // Which conversation this is, as far as the bar has room.
            TaviText {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(implicitWidth, bar.width - 420))
                visible: width > 40
                text: ConversationsProvider.currentTitle
                color: Theme.inkFaint
                size: 13.5
                lineHeightFactor: 1.2
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.name: "当前对话：" + text
            }
        }
        IconButton {
            id: clearButton
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: page.wide ? 18 : 8
            visible: !ChatProvider.isEmpty
            iconName: "trash"
            tip: "清空对话"
            onClicked: {
                confirmClear.active = true;
                confirmClear.item.open();
            }
        }
        TonalButton {
            id: newButton
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: clearButton.visible ? clearButton.left : parent.right
            anchors.rightMargin: clearButton.visible ? 6 : (page.wide ? 18 : 8)
            height: 34
            text: "新话题"
            Accessible.description: "开一个新对话，这个对话留在列表里（Ctrl+N）"
            onClicked: page.newConversationRequested()
        }
        Loader {
            id: browserChip
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: newButton.left
            anchors.rightMargin: 6
            active: BrowserProvider.open
            visible: active
            // Read (its type too) the first time it shows, like the page's other seldom shown parts: the
            // window's first frame waits for every type it names.
            source: "BrowserChip.qml"
            onLoaded: item.closeRequested.connect(() => BrowserProvider.close())
        }
    }

    Item {
        id: body
        anchors.top: bar.bottom
        anchors.bottom: banner.visible ? banner.top : editBar.visible ? editBar.top : composerArea.top
        anchors.bottomMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right

        TaviMark {
            anchors.centerIn: parent
            visible: ChatProvider.loading
            width: 64
            height: 64
            color: Theme.outline
        }

        ListView {
            id: messages
            anchors.fill: parent
            visible: !ChatProvider.loading && !ChatProvider.isEmpty
            model: ChatProvider.items
            clip: true
            cacheBuffer: 1200
            boundsBehavior: Flickable.StopAtBounds
            topMargin: 8
            bottomMargin: 12
            reuseItems: false
            delegate: MessageView {
                columnWidth: page.columnWidth
                onImageTapped: base64 => {
                    preview.active = true;
                    preview.item.showImage(base64);
                }
                onCopied: page.toast("已复制")
                onRegenerateRequested: ChatProvider.regenerate()
                onEditRequested: (itemId, text, images) => page.startEditing(itemId, text, images)
            }
            T.ScrollBar.vertical: TaviScrollBar {
                id: scrollBar
                policy: T.ScrollBar.AsNeeded
            }

            onContentYChanged: page.onScroll()
            onContentHeightChanged: page.followIfSticky()
            onMovementEnded: page.onScroll()
            onHeightChanged: page.followIfSticky()
            onVisibleChanged: page.followIfSticky()
            Component.onCompleted: page.jumpToEnd()
        }

        // Earlier messages around a search hit are on screen: the way back to the newest.
        Loader {
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            active: ChatProvider.viewingPast
            visible: active
            sourceComponent: TonalButton {
                height: 34
                text: "回到最新消息"
                onClicked: {
                    page.sticky = true;
                    ChatProvider.showLatest();
                }
            }
        }

        Loader {
            anchors.centerIn: parent
            width: Math.min(page.columnWidth, 460)
            active: !ChatProvider.loading && ChatProvider.isEmpty
            visible: active
            source: "EmptyState.qml"
            onLoaded: {
                item.hasKey = Qt.binding(() => SettingsProvider.hasKey);
                item.openSettings.connect(page.openSettings);
            }
        }
    }

    Loader {
        id: banner
        anchors.bottom: editBar.visible ? editBar.top : composerArea.top
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.columnWidth
        active: ChatProvider.hasError
        visible: active
        source: "ErrorBanner.qml"
        onLoaded: {
            item.text = Qt.binding(() => ChatProvider.error);
            item.canRetry = Qt.binding(() => ChatProvider.canRetry);
            item.retry.connect(() => ChatProvider.retry());
            item.dismiss.connect(() => ChatProvider.dismissError());
        }
    }

    // While editing: what the next send does, and the way back.
    Loader {
        id: editBar
        anchors.bottom: composerArea.top
        anchors.bottomMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.columnWidth
        height: active ? 32 : 0
        active: page.editing
        visible: active
        source: "EditBar.qml"
        onLoaded: item.cancelled.connect(page.stopEditing)
    }

    Item {
        id: composerArea
        anchors.bottom: parent.bottom
        anchors.bottomMargin: page.wide ? 20 : 12
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.columnWidth
        height: composerSlot.count > 0 ? composerSlot.itemAt(0).implicitHeight : 0

        // Keyed by the generation: a new number replaces the composer (typed text and image discarded).
        Repeater {
            id: composerSlot
            model: [page.composerGeneration]
            Composer {
                id: box
                width: composerArea.width
                busy: ChatProvider.busy
                hint: ChatProvider.isEmpty ? "随便说点什么…" : ""
                onSendRequested: (text, images) => page.send(text, images)
                onStopRequested: ChatProvider.stop()
                onPickRequested: page.pickImage(image => box.finishPick(image))
            }
        }
    }

    // The system's dialogs, built (and their types read) the first time one is asked for.
    Loader {
        id: picker
        active: false
        source: "ImagePickDialog.qml"
        // A dialog loaded this way has no item parent to find its window through.
        onLoaded: {
            item.parentWindow = page.Window.window;
            item.failed.connect(page.toast);
        }
    }

    // So are the question, the picture viewer and the notice.
    Loader {
        id: confirmClear
        active: false
        source: "qrc:/qt/qml/Tavi/Widgets/ConfirmDialog.qml"
        onLoaded: {
            item.title = "清空对话？";
            item.message = "聊天记录会删掉。它记住的关于你的事不会动。";
            item.cancelText = "算了";
            item.confirmText = "清空";
            item.confirmed.connect(() => ChatProvider.clear().then(function () {
                page.editingId = "";
                page.composerGeneration += 1;
            }));
        }
    }

    Loader {
        id: preview
        active: false
        source: "ImagePreview.qml"
    }

    Loader {
        id: notice
        active: false
        source: "qrc:/qt/qml/Tavi/Widgets/Toast.qml"
        // It places itself at the bottom of its parent: the page, not the loader.
        onLoaded: item.parent = page
    }
}
