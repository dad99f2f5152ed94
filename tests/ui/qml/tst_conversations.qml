import QtQuick
import QtTest
import Tavi.Chat
import Tavi.Controllers

Item {
    id: host
    width: 1280
    height: 800

    Component {
        id: signalSpy
        SignalSpy {}
    }

    Component {
        id: screenComponent
        ChatWithList {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "Conversations"
        when: windowShown

        property var screen: null

        function init() {
            Driver.reset();
            host.Window.window.width = 1280;
            screen = createTemporaryObject(screenComponent, host);
            waitForRendering(screen);
            tryVerify(() => screen.listFits);
        }

        function say(text, reply) {
            ChatProvider.send(text);
            tryVerify(() => Driver.running());
            Driver.complete(reply);
            tryVerify(() => !ChatProvider.busy);
        }

        function findAll(root, wanted, out) {
            out = out || [];
            if (!root)
                return out;
            if (wanted(root) && root.visible)
                out.push(root);
            for (let i = 0; i < root.children.length; ++i)
                findAll(root.children[i], wanted, out);
            return out;
        }

        // A column from 1200 of window width that the list button hides and shows; below that, the button
        // opens a drawer, which closes once the window is wide enough for the column.
        function test_column_when_wide_drawer_when_narrow() {
            verify(screen.listDocked);
            verify(screen.pane.visible);
            compare(screen.pane.width, 300);
            screen.chatPage.listToggleRequested();
            verify(!screen.pane.visible);
            compare(screen.chatPage.listTip, "显示对话列表");
            screen.chatPage.listToggleRequested();
            verify(screen.pane.visible);

            host.Window.window.width = 1000; // the window takes the new size a moment later
            tryVerify(() => !screen.listDocked);
            verify(!screen.pane.visible);
            compare(screen.chatPage.listTip, "对话列表");
            screen.chatPage.listToggleRequested();
            tryVerify(() => screen.drawer.opened);
            host.Window.window.width = 1300;
            tryVerify(() => !screen.drawer.visible);
            verify(screen.pane.visible);
        }

        // Ctrl+N keeps the conversation and opens an empty one, listed once something is said in it.
        function test_ctrl_n_starts_a_new_conversation() {
            say("第一个话题", "好");
            tryCompare(ConversationsProvider, "currentTitle", "第一个话题");
            keySequence("Ctrl+N");
            compare(ConversationsProvider.currentId, "");
            compare(ConversationsProvider.currentTitle, "新话题");
            verify(ChatProvider.isEmpty);
            compare(ConversationsProvider.conversations.rowCount(), 1);
            keySequence("Ctrl+N"); // still empty: nothing more
            compare(ConversationsProvider.conversations.rowCount(), 1);
            say("第二个话题", "嗯");
            tryCompare(ConversationsProvider, "currentTitle", "第二个话题");
            compare(ConversationsProvider.conversations.rowCount(), 2);
            const rows = findAll(screen.pane, item => item.conversationId !== undefined && item.pinned !== undefined);
            compare(rows.length, 2);
            compare(rows[0].Accessible.name.indexOf("第二个话题，"), 0);
            verify(rows[0].current && !rows[1].current);
        }

        // A row's menu is built the first time its button asks for it; its actions reach the provider (pin, unpin)
        // or the pane (rename asks for the new name).
        function test_a_rows_menu_pins_and_renames() {
            say("要置顶的话题", "好");
            let row = null;
            tryVerify(() => (row = findAll(screen.pane, item => item.conversationId !== undefined
                                                             && item.pinned !== undefined)[0]) !== undefined);
            const loader = findAll(row, item => item.sourceComponent !== undefined && item.item !== undefined)[0];
            verify(loader);
            compare(loader.item, null);
            const more = findAll(row, item => item.iconName === "more")[0];
            mouseClick(more);
            const menu = loader.item;
            tryVerify(() => menu && menu.opened);
            const names = [];
            for (let i = 0; i < menu.count; ++i)
                names.push(menu.itemAt(i).text);
            compare(names, ["重命名", "置顶", "导出为 Markdown", "导出为 JSON", "删除"]);
            mouseClick(menu.itemAt(1));
            tryVerify(() => row.pinned);
            tryVerify(() => !menu.visible);
            mouseClick(more);
            tryVerify(() => menu.opened);
            compare(menu.itemAt(1).text, "取消置顶");
            const asked = signalSpy.createObject(host, {target: row, signalName: "renameAsked"});
            mouseClick(menu.itemAt(0));
            compare(asked.count, 1);
            compare(asked.signalArguments[0][1], "要置顶的话题");
        }

        // Exporting and importing open the file dialogs, which are built the first time one is asked for.
        function test_export_and_import_open_their_dialogs() {
            say("要导出的话题", "好");
            const loaded = name => findAll(screen, item => item.source !== undefined
                                                          && String(item.source).endsWith(name))[0];
            compare(loaded("ExportDialog.qml").item, null);
            screen.exportConversation(ConversationsProvider.currentId, ConversationsProvider.Json);
            const exporting = loaded("ExportDialog.qml").item;
            tryVerify(() => exporting && exporting.visible);
            compare(exporting.title, "导出对话");
            compare(exporting.defaultSuffix, "json");
            verify(String(exporting.selectedFile).endsWith(".json"), exporting.selectedFile);
            exporting.reject();
            tryVerify(() => !exporting.visible);
            screen.importConversation();
            const importing = loaded("ImportDialog.qml").item;
            tryVerify(() => importing && importing.visible);
            compare(importing.title, "导入对话");
            importing.reject();
            tryVerify(() => !importing.visible);
        }

        // Ctrl+K goes to the search field; a hit shows what was said as text, never as markup, with the words
        // marked; Down reaches it from the field and Return opens its conversation.
        function test_search_and_open_a_hit() {
            say("<b>粗</b> & 番茄汤", "好");
            ConversationsProvider.newConversation();
            say("别的事", "嗯");
            keySequence("Ctrl+K");
            verify(screen.pane.searchField.activeFocus);
            ConversationsProvider.search("番茄");
            let hits = [];
            tryVerify(() => (hits = findAll(screen.pane, item => item.marks !== undefined)).length === 1);
            compare(hits[0].Accessible.name.indexOf("<b>粗</b> & 番茄汤，"), 0);
            verify(hits[0].Accessible.name.indexOf("你：<b>粗</b> & 番茄汤") > 0, hits[0].Accessible.name);
            const styled = hits[0].styled();
            compare(styled.indexOf("&lt;b&gt;粗&lt;/b&gt; &amp; "), 0, styled);
            verify(styled.indexOf(">番茄</font></b>汤") > 0, styled);
            keyClick(Qt.Key_Down);
            verify(hits[0].activeFocus);
            keyClick(Qt.Key_Return);
            tryCompare(ConversationsProvider, "currentTitle", "<b>粗</b> & 番茄汤");
            compare(ChatProvider.items.rowCount(), 2);
        }
    }
}
