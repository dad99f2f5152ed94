#pragma once

#include "core/models/chat_message.h"

#include <QList>

namespace tavi {

// How many of the newest image-bearing messages keep their images in what is sent to the model.
inline constexpr int kImagesKeptInHistory = 3;

// The history as the model gets it: only the newest three image-bearing messages keep their images; older
// ones lose them, and disappear when nothing but blanks is left. Order is kept; the input is not changed.
QList<ChatMessage> pruneOldImages(const QList<ChatMessage>& history);

} // namespace tavi
