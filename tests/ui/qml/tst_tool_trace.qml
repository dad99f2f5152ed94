import QtQuick
import QtTest
import Tavi.Chat

Item {
    id: host
    width: 600
    height: 400

    Component {
        id: tileComponent
        ToolTraceTile {
            width: 500
            name: "http_fetch"
            done: false
            ok: false
            content: ""
            elapsedMs: undefined
            imageBase64: ""
        }
    }
    Component {
        id: reasoningComponent
        ReasoningBlock {
            width: 500
        }
    }

    TestCase {
        name: "ToolTraceAndReasoning"
        when: windowShown

        function texts(root, out) {
            out = out || [];
            if (!root || !root.visible)
                return out;
            if (root.text !== undefined && typeof root.text === "string" && root.text !== "")
                out.push(root.text);
            for (let i = 0; i < root.children.length; ++i)
                texts(root.children[i], out);
            if (root.contentItem && root.contentItem.parent === root)
                texts(root.contentItem, out);
            return out;
        }

        function test_running_call_cannot_unfold() {
            const tile = createTemporaryObject(tileComponent, host);
            verify(texts(tile).indexOf("正在抓取网页") >= 0);
            mouseClick(tile.children[0]);
            verify(!tile.expanded);
        }

        function test_browser_call_says_when_it_waits_for_the_browser() {
            Driver.setBrowserState("starting");
            const tile = createTemporaryObject(tileComponent, host, { name: "browser_open" });
            const other = createTemporaryObject(tileComponent, host, { name: "http_fetch" });
            verify(texts(tile).indexOf("正在打开浏览器…") >= 0);
            verify(texts(other).indexOf("正在抓取网页") >= 0, "other tools keep their own text");
            Driver.setBrowserState("open");
            verify(texts(tile).indexOf("正在打开浏览器…") < 0);
            verify(texts(tile).indexOf("正在" + tile.label) >= 0);
            Driver.setBrowserState("starting");
            tile.done = true;
            tile.ok = true;
            verify(texts(tile).indexOf(tile.label) >= 0, "a finished call shows what it did");
            Driver.setBrowserState("closed");
        }

        function test_failed_call_unfolds_to_its_failure() {
            const tile = createTemporaryObject(tileComponent, host, { done: true, ok: false, content: "连不上", elapsedMs: 1234 });
            verify(tile.failed);
            verify(texts(tile).indexOf("抓取网页") >= 0);
            verify(texts(tile).indexOf("1.2s") >= 0);
            mouseClick(tile.children[0]);
            verify(tile.expanded);
            tryVerify(function () { return texts(tile).indexOf("连不上") >= 0; });
        }

        function test_empty_result_and_raw_names() {
            const tile = createTemporaryObject(tileComponent, host, { name: "reminder_create", done: true, ok: true, content: "" });
            verify(texts(tile).indexOf("reminder_create") >= 0);
            verify(texts(tile).indexOf("1.2s") < 0, "no duration without one");
            mouseClick(tile.children[0]);
            tryVerify(function () { return texts(tile).indexOf("(没有返回内容)") >= 0; });
        }

        function test_screenshot_shows_with_the_tile() {
            const tile = createTemporaryObject(tileComponent, host, { name: "browser_screenshot", done: true, ok: true, content: "截好了", imageBase64: Driver.pngBase64(200, 100) });
            const picture = tile.children[2];
            verify(picture.visible);
            verify(!picture.broken);
        }

        function test_blank_reasoning_shows_nothing() {
            const block = createTemporaryObject(reasoningComponent, host, { reasoning: "  \n \n", streaming: true });
            verify(!block.visible);
        }

        function test_reasoning_header_follows_streaming() {
            const block = createTemporaryObject(reasoningComponent, host, { reasoning: "嗯……", streaming: true });
            verify(texts(block).indexOf("思考中…") >= 0);
            block.expanded = true;
            block.streaming = false;
            verify(texts(block).indexOf("思考过程") >= 0);
            verify(block.expanded);
        }
    }
}
