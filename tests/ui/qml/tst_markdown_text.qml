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
    }
}
