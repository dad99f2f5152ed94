import QtQuick
import QtTest
import Tavi.Shell
import Tavi.Controllers

Item {
    id: host
    width: 1000
    height: 700

    Component {
        id: shellComponent
        AppShell {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "AppShell"
        when: windowShown

        property var shell: null

        function init() {
            Driver.reset();
            host.width = 1000;
            shell = createTemporaryObject(shellComponent, host);
            waitForRendering(shell);
        }

        // The navigation buttons a screen reader finds: [{name, selected, labelShown}]
        function navButtons(root, out) {
            out = out || [];
            if (!root)
                return out;
            if (root.showLabel !== undefined && root.iconName !== undefined && root.visible) {
                let labelShown = false;
                // The label sits in the content item, or in a Loader there.
                for (let i = 0; i < root.contentItem.children.length; ++i) {
                    const c = root.contentItem.children[i];
                    const label = c.item !== undefined ? c.item : c;
                    if (label && label.text === root.label && c.visible && label.visible)
                        labelShown = true;
                }
                out.push({ name: root.Accessible.name, selected: root.Accessible.selected, labelShown: labelShown, item: root });
            }
            for (let i = 0; i < root.children.length; ++i)
                navButtons(root.children[i], out);
            return out;
        }

        function test_layout_switches_at_900_keeping_the_page_and_its_state() {
            host.width = 900;
            let buttons = navButtons(shell);
            compare(buttons.map(b => b.name).join(","), "聊天,记忆,技能,工具,设置");
            verify(buttons.every(b => !b.labelShown), "the side rail draws no labels");

            shell.chatPage.composer.field.text = "还没发出去";
            shell.go(2);
            host.width = 899;
            buttons = navButtons(shell);
            compare(buttons.length, 5);
            verify(buttons.every(b => b.labelShown), "the bottom bar shows labels");
            compare(buttons[2].selected, true);
            compare(shell.currentIndex, 2);

            shell.go(0);
            host.width = 1200;
            compare(shell.chatPage.composer.field.text, "还没发出去");
        }

        function test_open_settings_from_the_chat_page() {
            Driver.setKey(false);
            shell.chatPage.openSettings();
            compare(shell.currentIndex, 4);
            const buttons = navButtons(shell);
            compare(buttons[4].selected, true);
            compare(buttons[0].selected, false);
        }

        // A reminder's notification clicked while another page shows: back to the chat, at that message, and the
        // list no longer pulled to the end.
        function test_a_revealed_message_brings_the_chat_to_it() {
            Driver.storeConversation(30, 4);
            shell.go(3);
            Driver.revealMessage(6);
            compare(shell.currentIndex, 0);
            const list = shell.chatPage.list;
            tryVerify(() => {
                const item = list.itemAtIndex(6);
                return item && item.y + item.height > list.contentY && item.y < list.contentY + list.height;
            });
            verify(!shell.chatPage.sticky);
            verify(list.contentY < list.contentHeight - list.height - 200);
        }

        function test_tapping_a_destination_selects_it() {
            const buttons = navButtons(shell);
            mouseClick(buttons[1].item);
            compare(shell.currentIndex, 1);
            tryCompare(shell.children[2].children[1], "opacity", 1);
        }
    }
}
