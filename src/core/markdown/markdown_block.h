#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tavi::markdown {
Q_NAMESPACE

// ListItem: one item of a bulleted or numbered list. Each item is a block of its own, so a long list that
// is still streaming changes only its last item. The Markdown view's delegates choose by it
// (MarkdownBlock.Para, … in QML).
enum class BlockKind { Para, Heading, ListItem, Quote, Code, Rule };
Q_ENUM_NS(BlockKind)

// One block of a reply, as the block parser found it; the fields a kind does not use stay empty.
struct Block {
    BlockKind kind = BlockKind::Para;
    int level = 0;          // Heading: 1 to 6
    QString text;           // Para, Heading, Quote, ListItem: the inline source, lines joined by one space
    QString marker;         // ListItem: "•" or the item's number followed by "."
    bool ordered = false;   // ListItem: a numbered list
    bool listStart = false; // ListItem: the first item of its list
    QString code;           // Code: the lines between the fences, joined by "\n"
    QString language;       // Code: the word after the opening fence, may be empty

    // Vertical gap in logical pixels that the block wants above itself (ignored for the first block).
    int gapBefore() const;

    static Block para(const QString& text);
    static Block heading(int level, const QString& text);
    static Block listItem(const QString& text, const QString& marker, bool ordered, bool listStart);
    static Block quote(const QString& text);
    static Block codeBlock(const QString& code, const QString& language);
    static Block rule();

    bool operator==(const Block&) const = default;
};

} // namespace tavi::markdown
