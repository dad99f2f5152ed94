#pragma once

#include "core/util/json.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tavi {

// Who speaks; the order is the numbering, the text form is the name.
enum class Role { system, user, assistant, tool };
QString roleName(Role role);
// Exact name match; std::nullopt for anything else.
std::optional<Role> parseRole(const QString& text);

// Where a message came from; only `chat` is ever created here.
enum class MessageOrigin { chat, reminder };
QString originName(MessageOrigin origin);
// Exact, case-sensitive name match; `chat` for anything else, including nothing.
MessageOrigin parseMessageOrigin(const std::optional<QString>& text);

// One attached image, Base64 without line breaks or "data:" prefix.
struct ImagePart {
    QString base64Data;
    QString mimeType;

    QString dataUrl() const;
    bool operator==(const ImagePart&) const = default;
};

// One tool call the model asked for; arguments are always held decoded (a JSON object).
struct ToolCall {
    QString id;
    QString name;
    Json arguments = Json::object();

    // Text (parsed), an already decoded object (kept), or anything else (empty object).
    // Unparseable text yields {"__raw": "invalid json"}, the marker the registry refuses to run.
    static Json decodeArguments(const Json& value);
    static Json decodeArguments(const QString& text);

    bool operator==(const ToolCall&) const = default;
};

// What the model is told about one tool.
struct ToolSpec {
    QString name;
    QString description;
    Json parameters = Json::object();

    bool operator==(const ToolSpec&) const = default;
};

// One message of the conversation: an immutable value; changes make copies.
struct ChatMessage {
    QString id;
    Role role = Role::user;
    QString content;
    std::int64_t createdAt = 0;
    QList<ImagePart> images;
    std::optional<QList<ToolCall>> toolCalls;
    std::optional<QString> toolCallId;
    std::optional<QString> toolName;
    std::optional<QString> reasoning;
    MessageOrigin origin = MessageOrigin::chat;
    // An assistant answer that never reached its end: stored while it streamed (the process died before the
    // answer's final write), or cut off by the service. Kept locally only; never part of a request.
    bool incomplete = false;
    // A tool message that answers a call which failed: its content is the failure's text, behind the prefix
    // the model reads (AgentLoop::kToolFailurePrefix). Stored as such, so nothing is judged from the text.
    bool toolFailed = false;
    // What the model call that wrote an assistant message cost, as the service reported it (never sent back).
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;

    static ChatMessage system(const QString& content);
    static ChatMessage user(const QString& content, const QList<ImagePart>& images = {});
    static ChatMessage assistant(const QString& content, std::optional<QString> reasoning = std::nullopt,
                                 std::optional<QList<ToolCall>> toolCalls = std::nullopt);

    // Milliseconds since the epoch (floor of microseconds / 1000).
    static std::int64_t now();

    bool hasToolCalls() const { return toolCalls.has_value() && !toolCalls->isEmpty(); }

    ChatMessage withImages(const QList<ImagePart>& newImages) const;
    ChatMessage withoutToolCalls() const;

    bool operator==(const ChatMessage&) const = default;
};

} // namespace tavi
