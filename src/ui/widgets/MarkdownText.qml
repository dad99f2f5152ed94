import QtQuick
import QtQuick.Templates as T
import Qt.labs.qmlmodels
import Tavi.Theme
import Tavi.Widgets

// A Markdown reply as a column of blocks. `source` (or the text of `feed`) may grow piece by piece while a
// reply streams: only the blocks that changed are laid out again. The blocks come in groups, and only the
// groups near the part of the view on screen (`viewTop` to `viewBottom`, in this item's coordinates) are
// built; the others keep the height they last had, or an estimate. A reply of many thousand blocks then
// costs what is on screen, in time and memory.
Column {
    id: root

    property string source
    // A TextFeed to follow instead of `source` (see MarkdownDocument).
    property var feed: null
    property real size: 15.5
    property real lineHeightFactor: 1.72
    property color color: Theme.ink
    // The part of this item that is on screen; by default all of it, so everything is built.
    property real viewTop: -Infinity
    property real viewBottom: Infinity
    // The blocks, for tests and for views that want to know what is shown.
    readonly property alias document: doc

    // A tapped link: http, https and mailto open outside, every other scheme is ignored.
    signal linkTapped(string target)
    // A code block's copy button put its code on the clipboard.
    signal copied()

    function copyCode(block) {
        Clipboard.setText(doc.codeAt(block))
        root.copied()
    }

    function openLink(target) {
        root.linkTapped(target)
        doc.openLink(target)
    }

    // The links of one rendered piece, as {target, text}: a reader reaches each as its own node.
    function linksOf(html) {
        const out = []
        const found = /<a href="([^"]*)"[^>]*>([\s\S]*?)<\/a>/g
        const plain = t => t.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                            .replace(/&quot;/g, "\"").replace(/&amp;/g, "&")
        let m
        while ((m = found.exec(html)) !== null)
            out.push({ target: plain(m[1]), text: plain(m[2]) })
        return out
    }

    // The size in pixels after the platform's text scale, as TaviText does it.
    readonly property real _px: size * Theme.textScale

    spacing: 0

    MarkdownDocument {
        id: doc

        source: root.source
        feed: root.feed
        baseSize: root._px
        monoFamily: Theme.monoFamily
        ink: Theme.ink
        inkSoft: Theme.inkSoft
        accent: Theme.accent
        accentSoft: Theme.accentSoft
        codeInk: Theme.isLight ? Theme.brand : Theme.ink
    }

    MarkdownGroups {
        id: groups

        document: doc
        size: 24
    }

    Repeater {
        model: groups

        // A group is its blocks while it is near what is shown; otherwise nothing, at the height it last had.
        Column {
            id: group

            required property var blocks
            required property int index
            required property int chars

            readonly property bool last: index === groups.count - 1
            // Built while within a screen's height of what is shown, and always the last group (it grows).
            readonly property real margin: 1200
            // The height the group had when it was last built; -1 before it ever was.
            property real measured: -1
            // (From the remembered height, not `height`, which follows what is built.)
            readonly property bool near: last || (y + (measured >= 0 ? measured : estimate) > root.viewTop - margin
                                                  && y < root.viewBottom + margin)
            // Before that: about one line per block and the text in lines of the column's width.
            readonly property real estimate: {
                const line = Math.round(root._px * root.lineHeightFactor)
                const perLine = Math.max(1, width / root._px)
                return blocks.rowCount() * (line + 8) + Math.ceil(chars / perLine) * line
            }

            width: root.width
            height: near ? implicitHeight : (measured >= 0 ? measured : estimate)
            onImplicitHeightChanged: if (near) measured = implicitHeight

            Repeater {
                model: group.near ? group.blocks : null
                delegate: blockChooser
            }
        }
    }

    DelegateChooser {
        id: blockChooser

        role: "kind"

        DelegateChoice {
            roleValue: MarkdownBlock.Para

            BlockFrame {
                id: para

                required property var segments

                Repeater {
                    model: para.segments

                    RichLine {
                        width: para.width
                    }
                }
            }
        }

        DelegateChoice {
            roleValue: MarkdownBlock.Heading

            BlockFrame {
                id: heading

                required property var segments
                required property int level

                Repeater {
                    model: heading.segments

                    RichLine {
                        width: heading.width
                        Accessible.role: Accessible.Heading
                        Accessible.description: "第 " + heading.level + " 级标题"
                        font.pixelSize: (heading.level === 1 ? 22 : heading.level === 2 ? 19 : 17) * Theme.textScale
                        font.weight: 650
                        lineHeight: Math.round(font.pixelSize * 1.4)
                    }
                }
            }
        }

        DelegateChoice {
            roleValue: MarkdownBlock.ListItem

            BlockFrame {
                id: item

                required property var segments
                required property string marker

                Row {
                    width: item.width
                    Accessible.role: Accessible.ListItem
                    Accessible.name: item.marker

                    Text {
                        id: marker

                        width: 26
                        text: item.marker
                        color: Theme.accent
                        font.family: text === "•" ? Theme.sansFamily : Theme.monoFamily
                        font.pixelSize: root._px * 0.92
                        // The same fixed line box as the item's text keeps the marker on its first line.
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.round(root._px * root.lineHeightFactor)
                        verticalAlignment: Text.AlignVCenter
                        Accessible.ignored: true
                    }

                    Column {
                        width: parent.width - marker.width

                        Repeater {
                            model: item.segments

                            RichLine {
                                width: parent.width
                            }
                        }
                    }
                }
            }
        }

        DelegateChoice {
            roleValue: MarkdownBlock.Quote

            BlockFrame {
                id: quote

                required property var segments

                Item {
                    width: parent.width
                    height: quoteText.height
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "引用"

                    Rectangle {
                        width: 3
                        height: parent.height
                        radius: 1.5
                        color: Theme.outline
                    }

                    Column {
                        id: quoteText

                        x: 15
                        width: parent.width - x

                        Repeater {
                            model: quote.segments

                            RichLine {
                                width: quoteText.width
                                color: Theme.inkSoft
                            }
                        }
                    }
                }
            }
        }

        DelegateChoice {
            roleValue: MarkdownBlock.Code

            BlockFrame {
                id: codeBlock

                required property var segments
                required property string language

                Rectangle {
                    width: parent.width
                    height: codeColumn.height
                    radius: 10
                    Accessible.role: Accessible.Grouping
                    Accessible.name: codeBlock.language.length > 0 ? "代码（" + codeBlock.language + "）" : "代码"
                    color: Theme.raised
                    border.width: 1
                    border.color: Theme.hairline

                    IconButton {
                        id: copyCode

                        z: 1
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 2
                        width: 30
                        height: 30
                        iconSize: 15
                        iconName: "copy"
                        tint: Theme.inkFaint
                        tip: "复制"
                        Accessible.description: "复制这段代码"
                        onClicked: root.copyCode(codeBlock.blockNumber)
                    }

                    Column {
                        id: codeColumn

                        width: parent.width
                        topPadding: 10
                        bottomPadding: 10

                        Text {
                            visible: codeBlock.language.length > 0
                            x: 14
                            width: parent.width - 28 - copyCode.width
                            bottomPadding: 6
                            text: codeBlock.language
                            elide: Text.ElideRight
                            color: Theme.inkFaint
                            font.family: Theme.monoFamily
                            font.pixelSize: 12 * Theme.textScale
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        Flickable {
                            id: codeScroll

                            x: 14
                            width: parent.width - 28
                            height: Math.min(codeLines.implicitHeight, 360)
                            contentWidth: codeLines.implicitWidth
                            contentHeight: codeLines.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            flickableDirection: Flickable.AutoFlickIfNeeded

                            T.ScrollBar.horizontal: TaviScrollBar { policy: codeScroll.contentWidth > codeScroll.width ? T.ScrollBar.AsNeeded : T.ScrollBar.AlwaysOff }
                            T.ScrollBar.vertical: TaviScrollBar { policy: codeScroll.contentHeight > codeScroll.height ? T.ScrollBar.AsNeeded : T.ScrollBar.AlwaysOff }

                            // The code in pieces of whole lines, one Text each: the piece still growing is
                            // the only one laid out again.
                            Column {
                                id: codeLines

                                Repeater {
                                    id: codePieces

                                    model: codeBlock.segments

                                    Text {
                                        required property string segment
                                        required property int index

                                        // A piece before the last ends with its last line's break; the next
                                        // Text starts on a new line anyway.
                                        text: index < codePieces.count - 1 && segment.endsWith("\n") ? segment.slice(0, -1) : segment
                                        textFormat: Text.PlainText
                                        wrapMode: Text.NoWrap
                                        color: Theme.ink
                                        font.family: Theme.monoFamily
                                        font.pixelSize: root._px * 0.87
                                        lineHeightMode: Text.FixedHeight
                                        lineHeight: Math.round(font.pixelSize * 1.55)
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        DelegateChoice {
            roleValue: MarkdownBlock.Rule

            BlockFrame {
                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.hairline
                }
            }
        }
    }

    // One block: the gap it wants above itself (none for the first), then its content.
    component BlockFrame: Column {
        required property int blockNumber
        required property int gapBefore

        width: root.width
        topPadding: blockNumber === 0 ? 0 : gapBefore
    }

    // One piece of a block's text: rich text of its inline runs, or plain prose as it is; a tap on a link
    // goes to openLink. A reader gets the piece's own text (never the whole reply) and each link as a node.
    component RichLine: Text {
        id: line

        required property string segment
        required property bool rich
        required property string plain

        text: segment
        textFormat: rich ? Text.RichText : Text.PlainText
        wrapMode: Text.Wrap
        color: root.color
        linkColor: Theme.accent
        font.family: Theme.sansFamily
        font.pixelSize: root._px
        // Line height as a multiple of the font size, not of the font's own (taller, for CJK) line spacing.
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.round(root._px * root.lineHeightFactor)
        onLinkActivated: link => root.openLink(link)
        Accessible.role: Accessible.Paragraph
        Accessible.name: plain

        Repeater {
            model: line.rich && line.segment.indexOf("<a ") >= 0 ? root.linksOf(line.segment) : []

            Item {
                required property var modelData

                anchors.fill: parent
                Accessible.role: Accessible.Link
                Accessible.name: modelData.text
                Accessible.description: modelData.target
                Accessible.onPressAction: root.openLink(modelData.target)
            }
        }

        HoverHandler {
            enabled: parent.rich
            cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
