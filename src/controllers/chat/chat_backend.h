#pragma once

#include "core/agent/agent_event.h"
#include "core/models/chat_message.h"
#include "core/tools/tool_approval.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// One running agent run: the agent loop's own events, and how to stop it (aborts the model request at once;
// the sequence then ends without further events).
struct ChatRun {
    QCoro::AsyncGenerator<AgentEvent> events;
    std::function<void()> cancel;
};

// One conversation's machinery, built with a key and the settings of the moment.
class ChatSession {
public:
    virtual ~ChatSession() = default;
    // Adds the browser tools once a browser was found; a no-op before that and after the first success.
    virtual void installBrowserTools() = 0;
    // Brings the tools of MCP servers in line with those connected now; before every run.
    virtual void refreshTools() {}
    // Who answers a call that needs the user's yes (without one, such calls are refused).
    virtual void setAsker(ToolApproval::Asker asker) { (void)asker; }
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
    // Before each run: looks for a browser (without starting it) so the session can offer the browser tools;
    // yields whether there is one. Never throws.
    virtual QCoro::Task<bool> prepareBrowser() = 0;
    virtual std::shared_ptr<ChatSession> newSession(QString apiKey) = 0;
};

} // namespace tavi
