#pragma once

#include "controllers/models/chat_item.h"
#include "core/models/chat_message.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tavi {

// What the chat controller sees of one agent run. The runtime's adapter turns the agent loop's events into
// these, so the controller's state machine stays independent of how a session is assembled.
namespace turn {
struct Text {
    QString text;
};
struct Reasoning {
    QString text;
};
struct ToolStarted {
    ToolCall call;
};
struct ToolFinished {
    QString callId;
    ToolTrace::Result result;
    std::optional<std::chrono::milliseconds> elapsed;
    std::optional<ChatMessage> message = std::nullopt; // the tool message answering the call in the history
};
// The model's answer for one round, as it goes into the history: its text, reasoning and the tool calls it
// asks for. Comes before those calls start.
struct Answered {
    ChatMessage message;
};
struct Completed {
    QList<ChatMessage> messages; // the user message first, then everything the run produced
    QString finishReason;        // "stop", "length", "max_turns" or "incomplete"
};
struct Failed {
    QString message; // shown to the user unchanged
};
// Turn boundaries and usage reports: nothing the page shows.
struct Other {
    QString kind;
};
} // namespace turn

using TurnEvent = std::variant<turn::Text, turn::Reasoning, turn::ToolStarted, turn::ToolFinished,
                               turn::Answered, turn::Completed, turn::Failed, turn::Other>;
QString turnEventName(const TurnEvent& event);

// One running agent run: its events, and how to stop it (aborts the model request at once; the sequence then
// ends without further events).
struct ChatRun {
    QCoro::AsyncGenerator<TurnEvent> events;
    std::function<void()> cancel;
};

// One conversation's machinery, built with a key and the settings of the moment.
class ChatSession {
public:
    virtual ~ChatSession() = default;
    // Adds the browser tools once the browser is ready; a no-op before that and after the first success.
    virtual void installBrowserTools() = 0;
    virtual void dispose() = 0;
    // `history` is the earlier conversation as the model should see it; the run adds `userMessage` itself.
    virtual ChatRun run(QList<ChatMessage> history, ChatMessage userMessage) = 0;
};

// What the chat controller needs of the runtime.
class ChatBackend {
public:
    virtual ~ChatBackend() = default;
    // Why no message may be sent now although a key may be there (the settings could not all be read and the
    // provider has not been picked again since); nothing when sending is fine. Shown to the user as is.
    virtual std::optional<QString> sendingBlocked() const { return std::nullopt; }
    // The selected provider's key, or nothing; throws when the credential store fails.
    virtual QCoro::Task<std::optional<QString>> loadApiKey() = 0;
    // Waits for the browser warm-up; never throws.
    virtual QCoro::Task<bool> ensureBrowserReady() = 0;
    virtual std::shared_ptr<ChatSession> newSession(QString apiKey) = 0;
};

} // namespace tavi
