import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// Provider, model and key; the persona; the conversation switches; staying in the tray and starting at
// login; and what the application is. Every change goes through its controller; those that change how the
// companion answers also drop the session.
Item {
    id: page

    readonly property bool wide: width >= 720
    readonly property real columnWidth: Math.min(720, width - 2 * (wide ? 32 : 14))
    readonly property alias modelCard: modelCard
    readonly property alias personaCard: personaCard
    readonly property alias conversationCard: conversationCard
    readonly property alias presenceCard: presenceCard
    readonly property alias scroller: scroller
    readonly property alias toast: notice

    function toastShow(message) {
        if (page.visible)
            notice.show(message);
    }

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
        title: "设置"
    }

    Flickable {
        id: scroller
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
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

        ColumnLayout {
            id: column
            width: page.columnWidth
            x: (page.width - width) / 2
            y: 4
            spacing: 0

            SectionLabel { text: "接哪家模型"; topPadding: 4 }
            ModelCard {
                id: modelCard
                Layout.fillWidth: true
                onNotice: text => page.toastShow(text)
            }
            SectionLabel { text: "它是什么样" }
            PersonaCard {
                id: personaCard
                Layout.fillWidth: true
                onNotice: text => page.toastShow(text)
            }
            SectionLabel { text: "对话" }
            ConversationCard {
                id: conversationCard
                Layout.fillWidth: true
            }
            SectionLabel { text: "常驻" }
            PresenceCard {
                id: presenceCard
                Layout.fillWidth: true
            }
            SectionLabel { text: "关于" }
            AboutCard {
                Layout.fillWidth: true
            }
        }
    }

    Toast {
        id: notice
        timeout: 4000
        anchors.bottomMargin: 32
    }
}
