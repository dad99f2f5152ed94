/*
 * Converts the roles, origins and tool arguments of chat messages between their typed and text
 * forms, and builds new messages. The factories for system, user and assistant messages share one
 * helper that stamps the id and creation time, then add their own optional parts. The with-methods
 * leave the original untouched and return a changed copy that keeps its id and creation time.
 */
#include "core/models/chat_message.h"

#include "core/util/ids.h"

namespace tavi {

QString roleName(Role role) {
    switch (role) {
    case Role::system:
        return QStringLiteral("system");
    case Role::user:
        return QStringLiteral("user");
    case Role::assistant:
        return QStringLiteral("assistant");
    case Role::tool:
        return QStringLiteral("tool");
    }
    return QStringLiteral("user");
}

std::optional<Role> parseRole(const QString& text) {
    for (Role r : {Role::system, Role::user, Role::assistant, Role::tool}) {
        // Comparing against roleName keeps parsing and writing on one set of spellings.
        if (roleName(r) == text)
            return r;
    }
    return std::nullopt;
}

QString originName(MessageOrigin origin) {
    return origin == MessageOrigin::reminder ? QStringLiteral("reminder") : QStringLiteral("chat");
}

MessageOrigin parseMessageOrigin(const std::optional<QString>& text) {
    if (text && *text == QLatin1String("reminder"))
        return MessageOrigin::reminder;
    return MessageOrigin::chat;
}

QString ImagePart::dataUrl() const {
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + base64Data;
}

Json ToolCall::decodeArguments(const Json& value) {
    if (value.is_object())
        return value;
    if (!value.is_string())
        return Json::object();
    return decodeArguments(fromUtf8(value.get_ref<const std::string&>()));
}

Json ToolCall::decodeArguments(const QString& text) {
    if (text.trimmed().isEmpty())
        return Json::object();
    auto parsed = parseJson(text);
    if (!parsed)
        return Json{{"__raw", "invalid json"}};
    if (parsed->is_object())
        return *parsed;
    // Valid JSON that is not an object, such as [1,2], ends here as empty arguments without the
    // marker; only text that fails to parse gets it.
    return Json::object();
}

std::int64_t ChatMessage::now() {
    const std::int64_t us = nowMicros();
    // Integer division truncates towards zero, so negative times are rounded up in magnitude
    // first: -1 µs gives -(1000 / 1000) = -1 ms, where -1 / 1000 would give 0.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

namespace {
ChatMessage make(Role role, const QString& content) {
    ChatMessage m;
    m.id = newId(QStringLiteral("msg"));
    m.role = role;
    m.content = content;
    m.createdAt = ChatMessage::now();
    return m;
}
} // namespace

ChatMessage ChatMessage::system(const QString& content) {
    return make(Role::system, content);
}

ChatMessage ChatMessage::user(const QString& content, const QList<ImagePart>& images) {
    ChatMessage m = make(Role::user, content);
    m.images = images;
    return m;
}

ChatMessage ChatMessage::assistant(const QString& content, std::optional<QString> reasoning,
                                   std::optional<QList<ToolCall>> toolCalls) {
    ChatMessage m = make(Role::assistant, content);
    m.reasoning = std::move(reasoning);
    m.toolCalls = std::move(toolCalls);
    return m;
}

ChatMessage ChatMessage::withImages(const QList<ImagePart>& newImages) const {
    ChatMessage copy = *this;
    copy.images = newImages;
    return copy;
}

ChatMessage ChatMessage::withoutToolCalls() const {
    ChatMessage copy = *this;
    // Back to nullopt rather than an empty list, which operator== would treat as different.
    copy.toolCalls.reset();
    return copy;
}

} // namespace tavi
