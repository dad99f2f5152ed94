// The Markdown block parser on a reply, and the streaming parser on the same reply cut into pieces. The
// blocks are well-formed (each list item has its marker, a heading level 1 to 6, paragraphs and quotes come
// trimmed); after every piece, fed by append and by setSource, the blocks equal a full parse of the text so
// far, and the update names exactly the blocks that changed.

#include "fuzz_support.h"

#include "core/markdown/incremental_parser.h"
#include "core/markdown/markdown_parser.h"
#include "core/markdown/markdown_text.h"

#include <QHash>

using namespace tavi;
using namespace tavi::markdown;

namespace {

bool isTrimmed(const QString& s) {
    return s.isEmpty() || (!isTrimSpace(s.front().unicode()) && !isTrimSpace(s.back().unicode()));
}

void checkBlocks(const QList<Block>& blocks, const QString& source) {
    for (const Block& b : blocks) {
        switch (b.kind) {
        case BlockKind::ListItem:
            FUZZ_CHECK(!b.marker.isEmpty() && isTrimmed(b.text), source);
            break;
        case BlockKind::Heading:
            FUZZ_CHECK(b.level >= 1 && b.level <= 6, source);
            break;
        case BlockKind::Para:
        case BlockKind::Quote:
            FUZZ_CHECK(isTrimmed(b.text), source);
            break;
        default:
            break;
        }
    }
}

void checkUpdate(const IncrementalParser::Update& update, const QList<Block>& before,
                 const QList<Block>& after, const QString& source) {
    FUZZ_CHECK(update.first >= 0 && update.first <= before.size() && update.first <= after.size(), source);
    FUZZ_CHECK(before.first(update.first) == after.first(update.first), source);
    FUZZ_CHECK(update.replaced == before.mid(update.first), source);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    const QList<Block> full = parse(text);
    checkBlocks(full, text);

    // Up to 16 pieces of sizes drawn from the text itself, so the same input always cuts the same way.
    std::uint32_t state = qHash(text, 0x9e3779b9u) | 1u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const qsizetype pieces = 1 + next() % 16;
    const qsizetype step = std::max<qsizetype>(1, text.size() / pieces);

    IncrementalParser appended;
    IncrementalParser replaced;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype len = std::min<qsizetype>(text.size() - at, 1 + next() % (2 * step));
        const QString prefix = text.first(at + len);
        const QList<Block> expected = parse(prefix);

        const QList<Block> beforeAppend = appended.blocks();
        const IncrementalParser::Update a = appended.append(QStringView(text).sliced(at, len));
        FUZZ_CHECK(appended.blocks() == expected, prefix);
        FUZZ_CHECK(appended.source() == prefix, prefix);
        checkUpdate(a, beforeAppend, expected, prefix);

        const QList<Block> beforeSet = replaced.blocks();
        const IncrementalParser::Update s = replaced.setSource(prefix);
        FUZZ_CHECK(replaced.blocks() == expected, prefix);
        checkUpdate(s, beforeSet, expected, prefix);
        at += len;
    }
    FUZZ_CHECK(text.isEmpty() || appended.blocks() == full, text);
    return 0;
}
