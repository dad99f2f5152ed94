import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers

// The conversation: the stored and live chat items, following the newest text while the user stays near
// the bottom, an empty state, the error banner and the composer.
Item {
    id: page

    signal openSettings()

    // Whether the list follows the newest content: true while the user is within 40 of the bottom.
    property bool sticky: true
    // Bumped after the conversation is cleared, which replaces the composer with a fresh one.
    property int composerGeneration: 0
    readonly property bool wide: (Window.window ? Window.window.width : width) >= 720
    readonly property real columnWidth: Math.min(760, width - 2 * (wide ? 32 : 14))
    readonly property alias list: messages
    readonly property Item composer: composerSlot.count > 0 ? composerSlot.itemAt(0) : null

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
    function toast(message) {
        if (page.visible)
            notice.show(message);
    }
    // Opens the system's file dialog; `done` receives {base64Data, mimeType} or null.
    function pickImage(done) {
        picker.done = done;
        picker.open();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    // Top bar: the title mark, and the clear button once there is something to clear.
    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: page.wide ? 24 : 14
            spacing: 9
            TaviMark {
                width: 26
                height: 26
                anchors.verticalCenter: parent.verticalCenter
            }
            TaviText {
                anchors.verticalCenter: parent.verticalCenter
                text: "pondle v5"
                size: 16
                weight: 650
                lineHeightFactor: 1.2
                tracking: -0.012
                Accessible.role: Accessible.Heading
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
            onClicked: confirmClear.open()
        }
        BrowserChip {
            id: browserChip
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: clearButton.visible ? clearButton.left : parent.right
            anchors.rightMargin: clearButton.visible ? 6 : (page.wide ? 24 : 14)
            visible: BrowserProvider.open
            onCloseRequested: BrowserProvider.closeBrowser()
        }
    }

    Item {
        id: body
        anchors.top: bar.bottom
        anchors.bottom: banner.visible ? banner.top : composerArea.top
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
                onImageTapped: base64 => preview.showImage(base64)
            }
            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                policy: ScrollBar.AsNeeded
                contentItem: Rectangle {
                    implicitWidth: 5
                    radius: 2.5
                    color: Theme.outline
                    opacity: parent.active ? 0.9 : 0.0
                    Behavior on opacity { NumberAnimation { duration: Theme.fast } }
                }
            }

            onContentYChanged: page.onScroll()
            onContentHeightChanged: page.followIfSticky()
            onMovementEnded: page.onScroll()
            onHeightChanged: page.followIfSticky()
            onVisibleChanged: page.followIfSticky()
        }

        EmptyState {
            anchors.centerIn: parent
            width: Math.min(page.columnWidth, 460)
            visible: !ChatProvider.loading && ChatProvider.isEmpty
            hasKey: SettingsProvider.hasKey
            onOpenSettings: page.openSettings()
        }
    }

    ErrorBanner {
        id: banner
        anchors.bottom: composerArea.top
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.columnWidth
        visible: ChatProvider.hasError
        text: ChatProvider.error
        canRetry: ChatProvider.canRetry
        onRetry: ChatProvider.retryTurn()
        onDismiss: ChatProvider.dismissError()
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
                width: composerArea.width
                busy: ChatProvider.busy
                hint: ChatProvider.isEmpty ? "随便说点什么…" : ""
                sendAction: function (text, images) { ChatProvider.sendMessage(text, images); }
                stopAction: function () { ChatProvider.stopTurn(); }
                pickAction: page.pickImage
            }
        }
    }

    FileDialog {
        id: picker
        property var done: null
        title: "选一张图"
        nameFilters: ["图片 (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic *.heif)"]
        onAccepted: {
            const finish = done;
            done = null;
            ChatProvider.attachImage(selectedFile).then(function (result) {
                if (result && result.error !== undefined) {
                    page.toast(result.error);
                    finish(null);
                } else {
                    finish(result && result.base64Data ? result : null);
                }
            });
        }
        onRejected: {
            const finish = done;
            done = null;
            if (finish)
                finish(null);
        }
    }

    ConfirmDialog {
        id: confirmClear
        title: "清空对话？"
        message: "聊天记录会删掉。它记住的关于你的事不会动。"
        cancelText: "算了"
        confirmText: "清空"
        onConfirmed: ChatProvider.clearConversation().then(function () { page.composerGeneration += 1; })
    }

    ImagePreview {
        id: preview
    }

    Toast {
        id: notice
    }
}
