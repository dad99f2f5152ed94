#pragma once

#include "core/models/chat_message.h"

#include <QStringList>

#include <cstdint>

namespace tavi::test {

// A message as the stores keep it: its id, role and text, written at `at` (a fixed moment unless given).
inline ChatMessage storedMessage(const QString& id, Role role, const QString& content,
                                 std::int64_t at = 1700000000000) {
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.createdAt = at;
    return m;
}

// The ids of rows (messages, memories, …) in their order.
template <typename Rows>
QStringList ids(const Rows& rows) {
    QStringList out;
    for (const auto& row : rows)
        out << row.id;
    return out;
}

} // namespace tavi::test
