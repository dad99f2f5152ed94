#pragma once

#include "core/models/chat_message.h"
#include "core/models/conversation.h"
#include "core/util/exceptions.h"
#include "core/util/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavi {

// A conversation file that cannot be imported; the message says why, for the user.
class ConversationFormatException : public TaviException {
public:
    using TaviException::TaviException;
};

// A conversation taken out of Tavi and read back in.
namespace conversation_export {

// The JSON file: {"format": "tavi-conversation", "version": 1, "conversation": {…}, "messages": […]}, each
// message with every stored field (images and tool calls as JSON, not as text). Version 1 says: importing
// gives a new conversation id, and a message keeps its id unless another message has it already.
Json toJson(const Conversation& conversation, const QList<ChatMessage>& messages);
// One message of it: every stored field under its column's name, images and tool calls as JSON arrays (the
// stored row form, messageRowOf, is this with those two as their JSON text).
Json messageJson(const ChatMessage& message);
// A readable page: who said what and when, reasoning folded, each tool call one line with its result cut
// short. Times in local time.
QString toMarkdown(const Conversation& conversation, const QList<ChatMessage>& messages);

struct Imported {
    Conversation conversation;
    QList<ChatMessage> messages;
};
// Reads a JSON export; throws ConversationFormatException for anything else.
Imported fromJson(const QByteArray& bytes);

inline constexpr const char* kFormatName = "tavi-conversation";
inline constexpr int kFormatVersion = 1;
// How much of a tool's result the Markdown page shows.
inline constexpr int kResultPreview = 80;

} // namespace conversation_export
} // namespace tavi
