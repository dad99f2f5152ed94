import QtQuick
import Tavi.Theme
import Tavi.Widgets
import Tavi.Chat
import Tavi.Controllers

// The five pages, all kept alive once built, with a side rail from 900 wide and a bottom bar below that.
Item {
    id: shell

    property int currentIndex: 0
    readonly property bool wide: width >= 900
    readonly property var destinations: [
        { label: "聊天", icon: "chat" },
        { label: "记忆", icon: "memory" },
        { label: "技能", icon: "skills" },
        { label: "工具", icon: "plug" },
        { label: "设置", icon: "settings" }
    ]
    readonly property alias chatPage: chatScreen.chatPage
    readonly property alias chatScreen: chatScreen
    readonly property int settingsIndex: destinations.length - 1

    function go(index) {
        if (index === currentIndex)
            return;
        currentIndex = index;
        const page = pages.children[index];
        page.opacity = 0;
        page.slide = page.height * 0.02;
        enter.target = page;
        enter.restart();
    }

    Connections {
        target: ChatProvider
        function onRevealRequested(row) {
            shell.go(0);
            chatScreen.chatPage.reveal(row);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    // Side rail (wide)
    Rectangle {
        id: rail
        visible: shell.wide
        width: visible ? 80 : 0
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: Theme.raised
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.hairline
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 18
            spacing: 10
            TaviMark {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 34
                height: 34
            }
            Item { width: 1; height: 14 }
            Repeater {
                model: shell.destinations
                NavButton {
                    required property var modelData
                    required property int index
                    label: modelData.label
                    iconName: modelData.icon
                    showLabel: false
                    selected: shell.currentIndex === index
                    onClicked: shell.go(index)
                }
            }
        }
    }

    // The pages: only the selected one shows; the others keep their state.
    Item {
        id: pages
        anchors.left: rail.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bar.top

        PageSlot { shown: shell.currentIndex === 0; ChatWithList { id: chatScreen; anchors.fill: parent; onOpenSettings: shell.go(shell.settingsIndex) } }
        PageSlot { shown: shell.currentIndex === 1; preload: shell.preloaded >= 1; source: "qrc:/qt/qml/Tavi/Pages/MemoryPage.qml" }
        PageSlot { shown: shell.currentIndex === 2; preload: shell.preloaded >= 2; source: "qrc:/qt/qml/Tavi/Pages/SkillsPage.qml" }
        PageSlot { shown: shell.currentIndex === 3; preload: shell.preloaded >= 3; source: "qrc:/qt/qml/Tavi/Pages/ToolsPage.qml" }
        PageSlot { shown: shell.currentIndex === shell.settingsIndex; preload: shell.preloaded >= 4; source: "qrc:/qt/qml/Tavi/Pages/SettingsPage.qml" }
    }

    // The other pages are built after the window has shown its first frame, so that frame comes sooner: one
    // page after each frame, each at once (an asynchronous build cut short by quitting leaks its objects).
    property int preloaded: 0
    Connections {
        target: shell.Window.window
        enabled: shell.preloaded < shell.destinations.length - 1
        function onFrameSwapped() { Qt.callLater(() => { shell.preloaded = Math.min(shell.preloaded + 1, shell.destinations.length - 1); }); }
    }

    // The incoming page fades in while sliding up from 2 % of its height; the outgoing one is not animated.
    ParallelAnimation {
        id: enter
        property Item target: null
        NumberAnimation { target: enter.target; property: "opacity"; to: 1; duration: 260; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
        NumberAnimation { target: enter.target; property: "slide"; to: 0; duration: 260; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
    }

    // Bottom bar (narrow)
    // Built only while the window is narrow: most windows never show it, and the first frame waits for what
    // it builds. Not before the shell has its width either: it is 0 while the window is being built.
    Loader {
        id: bar
        active: shell.width > 0 && !shell.wide
        visible: active
        height: active ? 66 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: Rectangle {
            color: Theme.raised
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.hairline
            }
            Row {
                anchors.fill: parent
                anchors.topMargin: 4
                Repeater {
                    model: shell.destinations
                    NavButton {
                        required property var modelData
                        required property int index
                        width: bar.width / shell.destinations.length
                        label: modelData.label
                        iconName: modelData.icon
                        showLabel: true
                        selected: shell.currentIndex === index
                        onClicked: shell.go(index)
                    }
                }
            }
        }
    }
}
