#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tavi::markdown {

enum class BlockKind { Para, Heading, Bullet, Quote, Code, Rule };

// One block of a reply, as the block parser found it; the fields a kind does not use stay empty.
struct Block {
    BlockKind kind = BlockKind::Para;
    int level = 0;       // Heading: 1 to 6
    QString text;        // Para, Heading, Quote: the inline source, lines joined by one space
    QStringList items;   // Bullet: the inline source of each item
    QStringList markers; // Bullet: "•" or the item's number followed by "."
    QString code;        // Code: the lines between the fences, joined by "\n"
    QString language;    // Code: the word after the opening fence, may be empty

    // Vertical gap in logical pixels that the block wants above itself (ignored for the first block).
    int gapBefore() const;

    static Block para(const QString& text);
    static Block heading(int level, const QString& text);
    static Block bullet(const QStringList& items, const QStringList& markers);
    static Block quote(const QString& text);
    static Block codeBlock(const QString& code, const QString& language);
    static Block rule();

    bool operator==(const Block&) const = default;
};

} // namespace tavi::markdown
