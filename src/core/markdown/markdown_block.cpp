/*
 * Builds blocks of each kind and tells how much space each wants above it. Every factory starts
 * from a default Block and sets just the fields of its kind, so unused fields stay equal when
 * blocks are compared.
 */
#include "core/markdown/markdown_block.h"

namespace tavi::markdown {

int Block::gapBefore() const {
    switch (kind) {
    case BlockKind::Heading:
        return level <= 2 ? 20 : 16;
    case BlockKind::Quote:
        return 12;
    case BlockKind::Rule:
        return 16;
    // A list of three items gets the gaps 8, 0 and 0.
    case BlockKind::ListItem:
        // The items of one list sit directly under each other.
        return listStart ? 8 : 0;
    case BlockKind::Para:
    case BlockKind::Code:
        break;
    }
    return 8;
}

Block Block::para(const QString& text) {
    // A default Block is already a Para, so kind needs no assignment here.
    Block b;
    b.text = text;
    return b;
}

Block Block::heading(int level, const QString& text) {
    Block b;
    b.kind = BlockKind::Heading;
    b.level = level;
    b.text = text;
    return b;
}

Block Block::listItem(const QString& text, const QString& marker, bool ordered, bool listStart) {
    Block b;
    b.kind = BlockKind::ListItem;
    b.text = text;
    b.marker = marker;
    b.ordered = ordered;
    b.listStart = listStart;
    return b;
}

Block Block::quote(const QString& text) {
    Block b;
    b.kind = BlockKind::Quote;
    b.text = text;
    return b;
}

Block Block::codeBlock(const QString& code, const QString& language) {
    Block b;
    b.kind = BlockKind::Code;
    b.code = code;
    b.language = language;
    return b;
}

Block Block::rule() {
    Block b;
    b.kind = BlockKind::Rule;
    return b;
}

} // namespace tavi::markdown

#include "moc_markdown_block.cpp"
