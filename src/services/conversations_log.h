#pragma once

#include <QLoggingCategory>

namespace tavi {

// Diagnostics of the conversations, their search index, export and import ("tavi.conversations";
// QT_LOGGING_RULES filters them).
Q_DECLARE_LOGGING_CATEGORY(lcConversations)

} // namespace tavi
