import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Tavi.Theme
import Tavi.Widgets

// A Markdown reply as a column of blocks. `source` (or the text of `feed`) may grow piece by piece while a
// reply streams: only the blocks that changed are laid out again.
Column {
    id: root

    property string source
    // A TextFeed to follow instead of `source` (see MarkdownDocument).
    property var feed: null
    property real size: 15.5
    property real lineHeightFactor: 1.72
    property color color: Theme.ink
    // The blocks, for tests and for views that want to know what is shown.
    readonly property alias document: doc

    // A tapped link: http, https and mailto open outside, every other scheme is ignored.
    signal linkTapped(string target)

    function openLink(target) {
        root.linkTapped(target)
        doc.openLink(target)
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

    Repeater {
        model: doc

        delegate: DelegateChooser {
            role: "kind"

            DelegateChoice {
                roleValue: "para"

                BlockFrame {
                    required property string html

                    RichLine {
                        width: parent.width
                        text: html
                    }
                }
            }

            DelegateChoice {
                roleValue: "heading"

                BlockFrame {
                    required property string html
                    required property int level

                    RichLine {
                        width: parent.width
                        text: html
                        font.pixelSize: (level === 1 ? 22 : level === 2 ? 19 : 17) * Theme.textScale
                        font.weight: 650
                        lineHeight: Math.round(font.pixelSize * 1.4)
                    }
                }
            }

            DelegateChoice {
                roleValue: "bullet"

                BlockFrame {
                    id: list

                    required property var items
                    required property var markers

                    Column {
                        width: parent.width

                        Repeater {
                            model: list.items.length

                            Row {
                                required property int index

                                width: parent.width

                                Text {
                                    id: marker

                                    width: 26
                                    text: list.markers[index]
                                    color: Theme.accent
                                    font.family: text === "•" ? Theme.sansFamily : Theme.monoFamily
                                    font.pixelSize: root._px * 0.92
                                    // The same fixed line box as the item's text keeps the marker on its first line.
                                    lineHeightMode: Text.FixedHeight
                                    lineHeight: itemText.lineHeight
                                    verticalAlignment: Text.AlignVCenter
                                    Accessible.ignored: true
                                }

                                RichLine {
                                    id: itemText

                                    width: parent.width - marker.width
                                    text: list.items[index]
                                }
                            }
                        }
                    }
                }
            }

            DelegateChoice {
                roleValue: "quote"

                BlockFrame {
                    required property string html

                    Item {
                        width: parent.width
                        height: quoteText.height

                        Rectangle {
                            width: 3
                            height: parent.height
                            radius: 1.5
                            color: Theme.outline
                        }

                        RichLine {
                            id: quoteText

                            x: 15
                            width: parent.width - x
                            text: html
                            color: Theme.inkSoft
                        }
                    }
                }
            }

            DelegateChoice {
                roleValue: "code"

                BlockFrame {
                    required property string code
                    required property string language

                    Rectangle {
                        width: parent.width
                        height: codeColumn.height
                        radius: 10
                        color: Theme.raised
                        border.width: 1
                        border.color: Theme.hairline

                        Column {
                            id: codeColumn

                            width: parent.width
                            topPadding: 10
                            bottomPadding: 10

                            Text {
                                visible: language.length > 0
                                x: 14
                                width: parent.width - 28
                                bottomPadding: 6
                                text: language
                                elide: Text.ElideRight
                                color: Theme.inkFaint
                                font.family: Theme.monoFamily
                                font.pixelSize: 12 * Theme.textScale
                            }

                            Flickable {
                                id: codeScroll

                                x: 14
                                width: parent.width - 28
                                height: Math.min(codeText.implicitHeight, 360)
                                contentWidth: codeText.implicitWidth
                                contentHeight: codeText.implicitHeight
                                clip: true
                                boundsBehavior: Flickable.StopAtBounds
                                flickableDirection: Flickable.AutoFlickIfNeeded

                                ScrollBar.horizontal: ScrollBar { policy: codeScroll.contentWidth > codeScroll.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
                                ScrollBar.vertical: ScrollBar { policy: codeScroll.contentHeight > codeScroll.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

                                Text {
                                    id: codeText

                                    text: code
                                    textFormat: Text.PlainText
                                    wrapMode: Text.NoWrap
                                    color: Theme.ink
                                    font.family: Theme.monoFamily
                                    font.pixelSize: root._px * 0.87
                                    lineHeightMode: Text.FixedHeight
                                    lineHeight: Math.round(font.pixelSize * 1.55)
                                }
                            }
                        }
                    }
                }
            }

            DelegateChoice {
                roleValue: "rule"

                BlockFrame {
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Theme.hairline
                    }
                }
            }
        }
    }

    // One block: the gap it wants above itself (none for the first), then its content.
    component BlockFrame: Column {
        required property int index
        required property int gapBefore

        width: root.width
        topPadding: index === 0 ? 0 : gapBefore
    }

    // Rich text of a block's inline runs; a tap on a link goes to openLink.
    component RichLine: Text {
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        color: root.color
        linkColor: Theme.accent
        font.family: Theme.sansFamily
        font.pixelSize: root._px
        // Line height as a multiple of the font size, not of the font's own (taller, for CJK) line spacing.
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.round(root._px * root.lineHeightFactor)
        onLinkActivated: link => root.openLink(link)

        HoverHandler {
            cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
