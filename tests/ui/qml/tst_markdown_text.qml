import QtQuick
import QtTest
import Tavi.Widgets

Item {
    id: scene

    width: 640
    height: 900

    MarkdownText {
        id: md

        width: 600
    }

    SignalSpy {
        id: taps

        target: md
        signalName: "linkTapped"
    }

    TestCase {
        name: "MarkdownText"
        when: windowShown

        // The block delegates that are built, in order (they sit inside their groups).
        function blocks() {
            let out = []
            const walk = function (item) {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.gapBefore !== undefined)
                        out.push(child)
                    else
                        walk(child)
                }
            }
            walk(md)
            out.sort((a, b) => topOf(a) - topOf(b))
            return out
        }

        function topOf(item) {
            return item.mapToItem(md, 0, 0).y
        }

        function findText(item, pattern) {
            if (item.text !== undefined && typeof item.text === "string" && item.text.indexOf(pattern) >= 0
                    && item.linkActivated !== undefined)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findText(item.children[i], pattern)
                if (found)
                    return found
            }
            return null
        }

        function init() {
            md.source = ""
            taps.clear()
        }

        function test_emptyTextShowsNothing() {
            md.source = "\n  \n"
            waitForItemPolished(md)
            compare(md.document.count, 0)
            compare(blocks().length, 0)
            compare(md.height, 0)
        }

        // Each block but the first sits its gapBefore below the one above it.
        function test_blocksStackWithTheirGaps() {
            md.source = "para\n\n# Heading\n\n- a\n- b\n\n> quote\n\n```js\nx\n```\n\n---"
            waitForItemPolished(md)
            const list = blocks()
            compare(list.length, 7)
            compare(topOf(list[0]), 0)
            // The items of one list sit directly under each other.
            const gaps = [20, 8, 0, 12, 8, 16]
            for (let i = 1; i < list.length; ++i) {
                compare(topOf(list[i]), topOf(list[i - 1]) + list[i - 1].height, "block " + i)
                compare(list[i].topPadding, gaps[i - 1], "gap of block " + i)
            }
            verify(md.height >= topOf(list[6]) + list[6].height)
        }

        function test_codeBoxIsAtMost360High() {
            let code = "```\n"
            for (let i = 0; i < 200; ++i)
                code += "line " + i + " " + "x".repeat(i % 90) + "\n"
            md.source = code
            const list = blocks()
            compare(list.length, 1)
            verify(list[0].height <= 360 + 40, "height " + list[0].height)
            verify(list[0].height >= 360, "height " + list[0].height)
        }

        function test_streamingKeepsLeadingDelegates() {
            md.source = "# Title\n\nfirst paragraph\n\nsecond"
            const before = blocks()
            md.source = "# Title\n\nfirst paragraph\n\nsecond and more"
            const after = blocks()
            compare(after.length, 3)
            verify(after[0] === before[0])
            verify(after[1] === before[1])
            verify(after[2] === before[2])
        }

        // A long reply builds the groups of blocks near what is on screen and the last one; a group that
        // scrolls far away is let go and keeps its height, so nothing below it moves.
        function test_onlyBlocksNearTheViewAreBuilt() {
            let text = ""
            for (let i = 0; i < 600; ++i)
                text += "- item " + i + "\n"
            md.viewTop = 0
            md.viewBottom = 400
            md.source = text
            waitForItemPolished(md)
            compare(md.document.count, 600)
            const early = blocks().length
            verify(early < 300, "built " + early)
            verify(blocks().some(b => b.blockNumber === 599), "the last block is built")
            verify(blocks().some(b => b.blockNumber === 0), "the first block is built")
            const height = md.height
            md.viewTop = height - 400
            md.viewBottom = height
            waitForItemPolished(md)
            verify(!blocks().some(b => b.blockNumber === 0), "the first block was let go")
            compare(md.height, height)
            md.viewTop = -Infinity
            md.viewBottom = Infinity
        }

        // Which schemes open is tested on MarkdownDocument with stand-in URL handlers; here no link may open.
        function test_linkTapsReachTheView() {
            md.source = "see [docs](javascript:alert(1)) and [app](tavi://settings)"
            const text = findText(md, "docs")
            verify(text !== null)
            text.linkActivated("javascript:alert(1)")
            compare(taps.count, 1)
            compare(taps.signalArguments[0][0], "javascript:alert(1)")
        }

        // The nodes a screen reader meets under `item`: every built item with a role that is not left out.
        function readerNodes(item, out) {
            out = out || []
            if (!item.visible)
                return out
            if (item.Accessible.role !== Accessible.NoRole && !item.Accessible.ignored && item.Accessible.name !== "")
                out.push(item)
            for (let i = 0; i < item.children.length; ++i)
                readerNodes(item.children[i], out)
            return out
        }

        function test_blocksReadByAScreenReader_data() {
            return [
                { tag: "paragraph", source: "就是一段话。", role: Accessible.Paragraph, name: "就是一段话。" },
                { tag: "styled paragraph, without markup", source: "一段**加粗**的 `a<b` & 话",
                  role: Accessible.Paragraph, name: "一段加粗的 a<b & 话" },
                { tag: "heading with its level", source: "## 小标题", role: Accessible.Heading, name: "小标题",
                  description: "第 2 级标题" },
                { tag: "bulleted item", source: "- 第一项", role: Accessible.Paragraph, name: "第一项",
                  within: Accessible.ListItem, withinName: "•" },
                { tag: "numbered item", source: "3. 第三项", role: Accessible.Paragraph, name: "第三项",
                  within: Accessible.ListItem, withinName: "3." },
                { tag: "quote", source: "> 引一句", role: Accessible.Paragraph, name: "引一句",
                  within: Accessible.Grouping, withinName: "引用" },
                { tag: "code", source: "```js\nlet a = 1\n```", role: Accessible.StaticText, name: "let a = 1",
                  within: Accessible.Grouping, withinName: "代码（js）" },
                { tag: "link", source: "看 [这里](https://example.com/a?b=1&c=2) 吧", role: Accessible.Link,
                  name: "这里", description: "https://example.com/a?b=1&c=2", within: Accessible.Paragraph,
                  withinName: "看 这里 吧" },
            ]
        }

        function test_blocksReadByAScreenReader(data) {
            md.source = data.source
            waitForItemPolished(md)
            const nodes = readerNodes(md)
            const node = nodes.find(n => n.Accessible.role === data.role && n.Accessible.name === data.name)
            verify(node !== undefined, "no node; met: " + nodes.map(n => n.Accessible.role + " " + n.Accessible.name).join(" | "))
            if (data.description !== undefined)
                compare(node.Accessible.description, data.description)
            if (data.within !== undefined) {
                let up = node.parent
                while (up && up !== md && !(up.Accessible.role === data.within && up.Accessible.name === data.withinName))
                    up = up.parent
                verify(up && up !== md, "not inside the expected node")
            }
        }

        // A reader's press on a link opens it as a tap would.
        function test_aLinkNodeOpensOnPress() {
            md.source = "看 [这里](tavi://settings)"
            waitForItemPolished(md)
            const link = readerNodes(md).find(n => n.Accessible.role === Accessible.Link)
            verify(link !== undefined)
            link.Accessible.pressAction()
            compare(taps.count, 1)
            compare(taps.signalArguments[0][0], "tavi://settings")
        }
    }
}
