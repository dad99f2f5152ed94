/*
 * Thins out old images by walking the history from newest to oldest, then reversing the result.
 */
#include "core/image/image_window.h"

#include <algorithm>

namespace tavi {

QList<ChatMessage> pruneOldImages(const QList<ChatMessage>& history) {
    QList<ChatMessage> kept;
    kept.reserve(history.size());
    int seen = 0;
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        // A message without images short-circuits before ++seen, so it uses up none of the three
        // places.
        if (it->images.isEmpty() || ++seen <= kImagesKeptInHistory) {
            kept.append(*it);
            continue;
        }
        if (!it->content.trimmed().isEmpty())
            kept.append(it->withImages({}));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

} // namespace tavi
