/*
 * Derives the titles a conversation is shown under.
 */
#include "core/models/conversation.h"

namespace tavi {

QString Conversation::titleFrom(const QString& text) {
    const QString flat = text.simplified();
    // Counted in code points, so the cut cannot split a surrogate pair: 30 characters become 24
    // and "…".
    const QList<uint> chars = flat.toUcs4();
    if (chars.size() <= kTitleLength)
        return flat;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kTitleLength).trimmed() +
           QStringLiteral("…");
}

QString Conversation::displayTitle() const {
    return title.isEmpty() ? QStringLiteral("新话题") : title;
}

} // namespace tavi
