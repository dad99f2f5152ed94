import QtQuick
import QtTest
import Tavi.Theme
import Tavi.Pages
import Tavi.Controllers

Item {
    id: host
    width: 1200
    height: 800

    Component {
        id: pageComponent
        MemoryPage {
            anchors.fill: parent
        }
    }
    Probe { id: probe }

    TestCase {
        name: "MemoryPage"
        when: windowShown

        property var page: null
        readonly property Item scene: host.Window.contentItem

        function init() {
            Driver.reset();
            Driver.clearMemories();
            host.width = 1200;
        }
        function open() {
            Driver.loadMemories(); // as the app does at start
            page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
            tryCompare(MemoryProvider, "loading", false);
        }
        function cards() {
            return probe.findAll(page.list, it => it.memoryId !== undefined && it.forgetAsked !== undefined);
        }
        function cardOf(content) {
            return cards().find(c => c.memoryText === content);
        }
        function footer() {
            const f = probe.find(page.list, it => it.objectName === "footer");
            return f ? f.text : "";
        }
        function search(text) {
            page.searchField.forceActiveFocus();
            page.searchField.text = text;
            keyClick(Qt.Key_Return);
            tryCompare(MemoryProvider, "query", text.trim());
            tryCompare(MemoryProvider, "loading", false);
        }

        function test_empty_store() {
            open();
            verify(probe.textShown(page, "还什么都没记住"));
            verify(probe.textShown(page, "聊天的时候说点关于你自己的事，我会记下来。"));
            verify(!page.list.visible);
            verify(probe.button(page, "刷新"));
        }

        function test_cards_show_kind_subject_importance_tags_time_and_use() {
            Driver.storeMemory({ content: "喜欢喝乌龙茶", kind: "preference", importance: 5, subject: "饮品",
                                 tags: ["茶", "口味", "日常"], useCount: 0, minutesAgo: 125 });
            Driver.storeMemory({ content: "周五要交报告", kind: "event", importance: 2, useCount: 3, minutesAgo: 3 * 24 * 60 });
            open();
            tryCompare(page.list, "count", 2);
            waitForRendering(page.list);

            const tea = cardOf("喜欢喝乌龙茶");
            verify(tea);
            verify(probe.textShown(tea, "偏好"));
            verify(probe.textShown(tea, "饮品"));
            verify(probe.textShown(tea, "2 小时前"));
            compare(probe.findAll(tea, it => it.text !== undefined && String(it.text).startsWith("#")).map(t => t.text).join(" "),
                    "#茶 #口味 #日常");
            const dots = probe.find(tea, it => it.importance !== undefined && it.spacing !== undefined);
            const accent = probe.findAll(dots, it => it.radius === 3 && Qt.colorEqual(it.color, Theme.accent));
            compare(accent.length, 5);
            verify(!probe.find(tea, it => it.text !== undefined && String(it.text).startsWith("用过")));

            const report = cardOf("周五要交报告");
            verify(probe.textShown(report, "经历"));
            verify(probe.textShown(report, "用过 3 次"));
            verify(probe.textShown(report, "3 天前"));
            const reportDots = probe.find(report, it => it.importance !== undefined && it.spacing !== undefined);
            compare(probe.findAll(reportDots, it => it.radius === 3 && Qt.colorEqual(it.color, Theme.accent)).length, 2);

            compare(footer(), "一共 2 条");
            compare(tea.width, 760, "the column is at most 760 wide");
            host.width = 600;
            tryCompare(tea, "width", 600 - 28);
        }

        function test_search_no_hits_and_back_with_the_close_button() {
            Driver.storeMemory({ content: "喜欢喝乌龙茶", tags: ["茶"] });
            Driver.storeMemory({ content: "养了一只猫", tags: ["宠物"] });
            Driver.storeMemory({ content: "不喜欢喝咖啡" });
            open();
            tryCompare(page.list, "count", 3);

            search("喝");
            tryCompare(page.list, "count", 2);
            tryVerify(() => footer() === "在 3 条记忆里找到 2 条");

            search("火星");
            tryVerify(() => probe.textShown(page, "没找到跟「火星」有关的"));
            verify(probe.find(page, it => it.name === "search-off"));
            verify(!page.list.visible);

            const close = probe.button(page, "清空搜索");
            verify(close);
            mouseClick(close);
            compare(page.searchField.text, "");
            tryCompare(MemoryProvider, "searching", false);
            tryCompare(page.list, "count", 3);
            tryVerify(() => footer() === "一共 3 条");
            verify(!probe.button(page, "清空搜索"));
        }

        function test_typing_does_not_search_and_a_blank_box_clears() {
            Driver.storeMemory({ content: "喜欢喝乌龙茶" });
            Driver.storeMemory({ content: "养了一只猫" });
            open();
            search("猫");
            tryCompare(page.list, "count", 1);
            page.searchField.forceActiveFocus();
            page.searchField.selectAll();
            keyClick(Qt.Key_Backspace);
            tryCompare(MemoryProvider, "searching", false);
            tryCompare(page.list, "count", 2);
            keyClick("x");
            wait(50);
            verify(!MemoryProvider.searching, "typing alone does not search");
        }

        function test_wildcards_and_quotes_are_searched_literally() {
            Driver.storeMemory({ content: "打折到 100% 了" });
            Driver.storeMemory({ content: "花了 100 块" });
            Driver.storeMemory({ content: "文件名叫 a_b" });
            Driver.storeMemory({ content: "文件名叫 axb" });
            Driver.storeMemory({ content: "他说'好'就走了" });
            Driver.storeMemory({ content: "他说好就走了" });
            open();
            tryCompare(page.list, "count", 6);
            const cases = [["100%", "打折到 100% 了"], ["a_b", "文件名叫 a_b"], ["'好'", "他说'好'就走了"]];
            for (const [query, only] of cases) {
                search(query);
                tryVerify(() => page.list.count === 1 && cards().length === 1, 2000, query);
                compare(cards()[0].memoryText, only, query);
            }
        }

        function test_forgetting_asks_then_removes_from_the_store() {
            const keep = Driver.storeMemory({ content: "喜欢喝乌龙茶" });
            const gone = Driver.storeMemory({ content: "养了一只猫" });
            open();
            tryCompare(page.list, "count", 2);
            tryVerify(() => cardOf("养了一只猫") !== undefined);
            const forget = probe.button(cardOf("养了一只猫"), "忘掉这条");
            verify(forget);

            mouseClick(forget);
            tryVerify(() => page.forgetDialog.opened);
            verify(probe.textShown(scene, "让它忘掉？"));
            verify(probe.textShown(scene, "「养了一只猫」\n\n删了就真没了。"));
            mouseClick(probe.button(scene, "留着"));
            tryVerify(() => !page.forgetDialog.visible);
            compare(page.list.count, 2);
            verify(Driver.memoryStored(gone));

            mouseClick(probe.button(cardOf("养了一只猫"), "忘掉这条"));
            tryVerify(() => page.forgetDialog.opened);
            const confirm = probe.button(scene, "忘掉");
            compare(String(confirm.tint), String(Theme.danger));
            mouseClick(confirm);
            tryCompare(page.list, "count", 1);
            verify(!Driver.memoryStored(gone));
            verify(Driver.memoryStored(keep));
            tryVerify(() => footer() === "一共 1 条");
        }

        function test_refresh_reads_the_store_again() {
            open();
            Driver.storeMemory({ content: "新记住的事" });
            verify(probe.textShown(page, "还什么都没记住"), "not refreshed by itself");
            mouseClick(probe.button(page, "刷新"));
            tryCompare(page.list, "count", 1);
        }
    }
}
