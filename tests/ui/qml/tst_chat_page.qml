import QtQuick
import QtTest
import Tavi.Chat
import Tavi.Controllers
import Tavi.Widgets

Item {
    id: host
    width: 900
    height: 640

    property int settingsOpened: 0

    Probe { id: probe }

    Component {
        id: pageComponent
        ChatPage {
            anchors.fill: parent
            onOpenSettings: host.settingsOpened += 1
        }
    }

    TestCase {
        name: "ChatPage"
        when: windowShown

        property var page: null

        function init() {
            Driver.reset();
            host.settingsOpened = 0;
            page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
        }

        function textShown(root, wanted) {
            if (!root || !root.visible)
                return false;
            if (root.text !== undefined && root.text === wanted)
                return true;
            for (let i = 0; i < root.children.length; ++i) {
                if (textShown(root.children[i], wanted))
                    return true;
            }
            return false;
        }

        function send(text) {
            page.composer.field.forceActiveFocus();
            page.composer.field.text = text;
            keyClick(Qt.Key_Return);
            tryVerify(function () { return Driver.running(); });
        }

        function test_empty_state_with_and_without_key() {
            verify(textShown(page, "想说什么都行。也可以让我去查点东西、记点事。"));
            verify(!textShown(page, "去设置"));
            Driver.setKey(false);
            tryVerify(function () { return textShown(page, "先去设置里填一个 API Key，我就能开口了。"); });
            verify(textShown(page, "去设置"));
        }

        function test_a_turn_streams_and_ends() {
            send("  讲个故事  ");
            compare(Driver.sentText(), "讲个故事");
            verify(ChatProvider.busy);
            tryVerify(function () { return textShown(page, "讲个故事"); });
            Driver.text("从前");
            Driver.text("有座山");
            tryVerify(function () { return textShown(page, "从前有座山"); });
            Driver.complete("从前有座山");
            tryVerify(function () { return !ChatProvider.busy; });
        }

        function drag(dy) {
            // dy > 0 pulls the content down, showing what is above
            mouseDrag(page.list, page.list.width / 2, page.list.height / 3, 0, dy, Qt.LeftButton, Qt.NoModifier, 30);
            tryVerify(function () { return !page.list.moving; }, 3000);
        }

        // A page built over a stored history shows its newest rows from its first frame: the rows at the
        // start are not built first and then scrolled away.
        function test_a_stored_history_opens_at_its_end() {
            Driver.storeConversation(40, 6);
            tryVerify(function () { return page.list.count === 80; });
            const fresh = createTemporaryObject(pageComponent, host);
            verify(fresh.list.itemAtIndex(79) !== null, "the newest row is built with the page");
            verify(fresh.list.itemAtIndex(0) === null, "the oldest row is not");
            waitForRendering(fresh);
            verify(fresh.list.atYEnd);
        }

        function test_follows_the_newest_text_until_scrolled_away() {
            Driver.storeConversation(12, 6);
            tryVerify(function () { return page.list.count === 24; });
            tryVerify(function () { return page.list.atYEnd; }, 3000, "the history opens at its end");
            send("再讲一个");
            for (let i = 0; i < 30; ++i)
                Driver.text("很长的一行字，一直往下写。\n\n");
            tryVerify(function () { return page.list.atYEnd; }, 3000, "following while at the bottom");

            drag(300);
            tryVerify(function () { return !page.sticky; }, 3000, "dragged away");
            const before = page.list.contentY;
            // The reply's own height shows the pieces arrived; the list's content height is partly an
            // estimate that shifts while a drag builds and drops delegates. A reply dragged out of view
            // (no delegate) has nothing to show.
            const replyRow = () => page.list.itemAtIndex(page.list.count - 1);
            const shorter = replyRow() ? replyRow().height : -1;
            for (let i = 0; i < 10; ++i)
                Driver.text("又一行。\n\n");
            tryVerify(function () { return replyRow() === null || replyRow().height > shorter; }, 3000,
                      "the pieces arrived");
            waitForRendering(page.list);
            compare(page.list.contentY, before, "new pieces do not move the list");

            for (let i = 0; i < 20 && !page.sticky; ++i)
                drag(-400);
            verify(page.sticky);
            Driver.text("最后一行。\n\n");
            tryVerify(function () { return page.list.atYEnd; }, 3000, "following again");
            Driver.complete("完");
        }

        // Nodes a screen reader meets: items with a role and a name, not left out of the tree.
        function readerNodes(root) {
            return probe.findAll(root, it => it.Accessible.role !== Accessible.NoRole && !it.Accessible.ignored
                                 && it.Accessible.name !== "");
        }
        function readerNode(root, role, name) {
            return readerNodes(root).find(n => n.Accessible.role === role && n.Accessible.name === name);
        }

        // Each row is one node named by who speaks and how it starts; the reply's name is taken when its
        // text first shows and again when it ends, not per piece, and its full text is in its paragraphs.
        function test_rows_and_their_text_are_read_by_a_screen_reader() {
            send("讲个故事");
            tryVerify(function () { return readerNode(page.list, Accessible.ListItem, "你：讲个故事") !== undefined; });
            verify(readerNode(page.list, Accessible.ListItem, "Tavi：正在回答…") !== undefined);
            Driver.text("从前");
            tryVerify(function () { return readerNode(page.list, Accessible.ListItem, "Tavi：从前") !== undefined; });
            Driver.text("有座山\n\n山里有座庙");
            tryVerify(function () { return readerNode(page.list, Accessible.Paragraph, "山里有座庙") !== undefined; });
            verify(readerNode(page.list, Accessible.ListItem, "Tavi：从前") !== undefined, "not renamed per piece");
            Driver.complete("从前有座山\n\n山里有座庙");
            tryVerify(function () {
                return readerNode(page.list, Accessible.ListItem, "Tavi：从前有座山 山里有座庙") !== undefined;
            });
            verify(readerNode(page.list, Accessible.Paragraph, "从前有座山") !== undefined);
            verify(readerNode(page.list, Accessible.StaticText, "讲个故事") !== undefined, "the user's text");
        }

        function test_a_long_reply_is_named_by_its_start() {
            send("长一点");
            Driver.text("字".repeat(300));
            Driver.complete("字".repeat(300));
            tryVerify(function () { return !ChatProvider.busy; });
            tryVerify(function () {
                return readerNode(page.list, Accessible.ListItem, "Tavi：" + "字".repeat(80) + "…") !== undefined;
            });
        }

        function test_reasoning_and_tool_traces_are_read_when_shown() {
            send("查一下");
            Driver.reasoning("先想想用户要什么");
            Driver.toolStarted("c1", "web_fetch");
            Driver.toolFinished("c1", true, "页面的内容", 120);
            Driver.complete("查到了");
            tryVerify(function () { return !ChatProvider.busy; });
            verify(readerNode(page.list, Accessible.StaticText, "先想想用户要什么") === undefined, "folded");
            probe.button(page.list, "思考过程").clicked();
            tryVerify(function () { return readerNode(page.list, Accessible.StaticText, "先想想用户要什么") !== undefined; });
            const header = readerNodes(page.list).find(n => n.Accessible.role === Accessible.Button
                                                        && n.Accessible.description === "展开结果");
            verify(header !== undefined);
            header.clicked();
            tryVerify(function () { return readerNode(page.list, Accessible.StaticText, "页面的内容") !== undefined; });
        }

        // A reply's second call adds its tile; the first keeps its state (here: unfolded).
        function test_a_later_call_leaves_the_earlier_tile_as_it_was() {
            send("查两个页面");
            Driver.toolStarted("c1", "web_fetch");
            Driver.toolFinished("c1", true, "第一页的内容", 120);
            let header;
            tryVerify(function () {
                header = readerNodes(page.list).find(n => n.Accessible.role === Accessible.Button
                                                     && n.Accessible.description === "展开结果");
                return header !== undefined;
            });
            header.clicked();
            tryVerify(function () { return readerNode(page.list, Accessible.StaticText, "第一页的内容") !== undefined; });
            Driver.toolStarted("c2", "web_fetch");
            tryVerify(function () {
                return readerNodes(page.list).some(n => n.Accessible.role === Accessible.Button
                                                   && n.Accessible.description === "还在进行，完成后能看结果");
            });
            verify(readerNode(page.list, Accessible.StaticText, "第一页的内容") !== undefined, "still unfolded");
            Driver.toolFinished("c2", true, "第二页的内容", 80);
            Driver.complete("都看了。");
            tryVerify(function () { return !ChatProvider.busy; });
        }

        readonly property string codeReply: "好的：\n\n```py\nprint(1)\nprint(2)\n```\n\n**就这样**。"

        function replyWithCode() {
            send("写段代码");
            Driver.text(codeReply);
            Driver.complete(codeReply);
            tryVerify(function () { return !ChatProvider.busy; });
        }

        // The copy buttons: under the user's message, under the finished reply (its Markdown source) and on
        // a code block (the code alone); each confirms with a notice.
        function test_copy_buttons_data() {
            return [
                { tag: "user message", description: "", copied: "写段代码" },
                { tag: "reply source", description: "复制这条回复的 Markdown 原文", copied: codeReply },
                { tag: "code block", description: "复制这段代码", copied: "print(1)\nprint(2)" },
            ];
        }

        function test_copy_buttons(data) {
            replyWithCode();
            Clipboard.setText("之前的");
            const buttons = probe.findAll(page.list, it => probe.isButton(it) && it.Accessible.name === "复制"
                                          && it.Accessible.description === data.description);
            compare(buttons.length, 1);
            verify(!textShown(page, "已复制"));
            waitForRendering(page.list);
            mouseClick(buttons[0]);
            compare(Clipboard.text(), data.copied);
            tryVerify(function () { return textShown(page, "已复制"); });
        }

        function test_no_reply_buttons_while_streaming() {
            send("写段代码");
            Driver.text("好的");
            tryVerify(function () { return textShown(page, "好的"); });
            verify(probe.button(page.list, "选中文字") === null);
            compare(probe.findAll(page.list, it => probe.isButton(it) && it.Accessible.name === "复制").length, 1,
                    "only the user's message");
            Driver.complete("好的");
            tryVerify(function () { return probe.button(page.list, "选中文字") !== null; });
        }

        // Selecting shows the reply's source selected; Ctrl+C copies it, and the mouse can select a part.
        function test_selecting_a_reply_copies_with_ctrl_c() {
            replyWithCode();
            mouseClick(probe.button(page.list, "选中文字"));
            const editor = probe.find(page.list, it => it.Accessible.name === "回复原文");
            verify(editor !== null);
            tryVerify(function () { return editor.activeFocus; });
            compare(editor.selectedText, codeReply);
            Clipboard.setText("");
            keyClick(Qt.Key_C, Qt.ControlModifier);
            compare(Clipboard.text(), codeReply);
            // A drag over the first line selects part of it.
            mouseDrag(editor, 1, 8, 30, 0);
            verify(editor.selectedText.length > 0 && editor.selectedText.length < codeReply.length);
            keyClick(Qt.Key_C, Qt.ControlModifier);
            compare(Clipboard.text(), editor.selectedText);
            mouseClick(probe.button(page.list, "不选了"));
            verify(!editor.visible);
            verify(probe.find(page.list, it => it.segment !== undefined && it.text.indexOf("print(1)") >= 0) !== null,
                   "the formatted blocks are back");
        }

        function twoExchanges() {
            send("第一问");
            Driver.complete("第一答");
            tryVerify(function () { return !ChatProvider.busy; });
            send("第二问");
            Driver.text("第二答");
            Driver.complete("第二答");
            tryVerify(function () { return !ChatProvider.busy; });
            waitForRendering(page.list);
        }
        function buttonsNamed(name) {
            return probe.findAll(page.list, it => probe.isButton(it) && it.Accessible.name === name);
        }

        // A reply whose cost the service reported shows it beside its buttons once it has ended, in words a
        // reader gets too; one without stays without.
        function test_a_finished_reply_shows_what_it_cost() {
            send("第一问");
            Driver.usage(1234, 567);
            Driver.text("第一答");
            verify(!textShown(page, "输入 1,234 · 输出 567"), "not while it streams");
            Driver.completeStep("第一答");
            tryVerify(function () { return textShown(page, "输入 1,234 · 输出 567"); });
            const line = probe.textItem(page.list, "输入 1,234 · 输出 567");
            compare(line.Accessible.name, "用量：输入 1,234 · 输出 567");
            send("第二问");
            Driver.text("第二答");
            Driver.completeStep("第二答");
            tryVerify(function () { return !ChatProvider.busy && textShown(page, "第二答"); });
            compare(probe.findAll(page.list, it => it.text !== undefined && String(it.text).indexOf("输入 ") === 0).length, 1);
        }

        // Only the last reply can be asked again; it is replaced by a new run, during which the button is gone.
        function test_regenerate_replaces_the_last_reply() {
            twoExchanges();
            compare(buttonsNamed("重新生成").length, 1);
            mouseClick(buttonsNamed("重新生成")[0]);
            tryVerify(function () { return Driver.running(); });
            compare(Driver.sentText(), "第二问");
            compare(page.list.count, 4);
            tryVerify(function () { return !textShown(page, "第二答"); }, 2000, "the old reply is gone");
            compare(buttonsNamed("重新生成").length, 0, "not while it runs");
            compare(buttonsNamed("改一改").length, 0, "not while it runs");
            Driver.text("另一个答案");
            Driver.complete("另一个答案");
            tryVerify(function () { return !ChatProvider.busy; });
            tryVerify(function () { return textShown(page, "另一个答案"); });
            compare(page.list.count, 4);
        }

        // "改一改" puts the last message back into the composer; sending replaces it and its reply, "算了" does not.
        function test_edit_puts_the_last_message_back() {
            twoExchanges();
            compare(buttonsNamed("改一改").length, 1, "only on the last message");
            mouseClick(buttonsNamed("改一改")[0]);
            compare(page.composer.field.text, "第二问");
            verify(page.composer.field.activeFocus);
            verify(textShown(page, "改上一条消息：发出后替换它和之后的回复"));
            mouseClick(probe.button(page, "算了"));
            compare(page.composer.field.text, "");
            verify(!textShown(page, "改上一条消息：发出后替换它和之后的回复"));

            mouseClick(buttonsNamed("改一改")[0]);
            page.composer.field.text = "第二问，改过";
            page.composer.field.forceActiveFocus();
            keyClick(Qt.Key_Return);
            tryVerify(function () { return Driver.running(); });
            compare(Driver.sentText(), "第二问，改过");
            compare(page.list.count, 4);
            tryVerify(function () { return !textShown(page, "第二问") && !textShown(page, "第二答"); }, 2000);
            verify(!textShown(page, "改上一条消息：发出后替换它和之后的回复"));
            Driver.complete("好");
            tryVerify(function () { return !ChatProvider.busy; });
            // The next send is an ordinary one again.
            send("第三问");
            Driver.complete("三");
            tryVerify(function () { return !ChatProvider.busy; });
            compare(page.list.count, 6);
        }

        function test_dots_give_way_to_text() {
            send("在吗");
            tryVerify(function () { return findDots(page) !== null; });
            Driver.text("在");
            tryVerify(function () { return findDots(page) === null; });
            Driver.complete("在");
        }

        function findDots(root) {
            if (!root)
                return null;
            if (root.dotOpacity !== undefined && root.visible)
                return root;
            for (let i = 0; i < root.children.length; ++i) {
                const found = findDots(root.children[i]);
                if (found)
                    return found;
            }
            if (root.contentItem && root.contentItem !== root)
                return findDots(root.contentItem);
            return null;
        }

        function test_truncated_reply_shows_the_notice() {
            send("写长文");
            Driver.text("第一段");
            Driver.complete("第一段", FinishReason.Length);
            tryVerify(function () { return textShown(page, "这一步太长，被截断了。说「继续」让它接着往下写。"); });
        }

        function test_failure_shows_the_banner_with_retry() {
            send("你好");
            Driver.fail("网络断了。");
            tryVerify(function () { return ChatProvider.hasError; });
            verify(textShown(page, "网络断了。"));
            verify(ChatProvider.canRetry);
            verify(textShown(page, "重试"));
            ChatProvider.dismissError();
            tryVerify(function () { return !textShown(page, "网络断了。"); });
        }

        function test_stop_ends_the_turn() {
            send("讲个长故事");
            Driver.text("很久很久以前");
            tryVerify(function () { return textShown(page, "很久很久以前"); });
            ChatProvider.stop();
            verify(Driver.cancelled());
            tryVerify(function () { return !ChatProvider.busy; });
            verify(textShown(page, "很久很久以前"));
        }

        function test_clearing_empties_the_list_and_the_composer() {
            send("记住这句");
            Driver.complete("好");
            tryVerify(function () { return !ChatProvider.busy; });
            page.composer.field.text = "还没发的字";
            const before = page.composer;
            let cleared = false;
            ChatProvider.clear().then(function () { page.composerGeneration += 1; cleared = true; });
            tryVerify(function () { return cleared; });
            verify(ChatProvider.isEmpty);
            tryVerify(function () { return page.composer !== before && page.composer.field.text === ""; });
        }

        function test_hidden_reasoning_is_not_shown() {
            send("想一想");
            Driver.reasoning("先想想用户要什么");
            tryVerify(function () { return textShown(page, "思考中…"); });
            SettingsProvider.setStreamReasoning(false);
            tryVerify(function () { return !textShown(page, "思考中…"); });
            SettingsProvider.setStreamReasoning(true);
            tryVerify(function () { return textShown(page, "思考中…"); });
            Driver.complete("想好了");
            tryVerify(function () { return textShown(page, "思考过程"); });
        }

        function test_browser_chip_shows_while_open_and_closes_it() {
            verify(!probe.textShown(page, "浏览器开着"));
            verify(probe.button(page, "关掉浏览器") === null);
            Driver.setBrowserState("starting");
            verify(!probe.textShown(page, "浏览器开着"), "not before it is open");
            Driver.setBrowserState("open");
            tryVerify(function () { return probe.textShown(page, "浏览器开着"); });
            // Beside the clear button once there is a conversation, within the bar.
            send("打开个网页");
            Driver.complete("开了");
            tryVerify(function () { return probe.button(page, "清空对话") !== null; });
            const close = probe.button(page, "关掉浏览器");
            verify(close !== null);
            const clear = probe.button(page, "清空对话");
            verify(close.mapToItem(page, close.width, 0).x <= clear.mapToItem(page, 0, 0).x);
            mouseClick(close);
            tryVerify(function () { return Driver.browserCloses() === 1; });
            tryVerify(function () { return !probe.textShown(page, "浏览器开着"); });
        }
    }
}
