/*
 * Adapts the runtime and its sessions to the interfaces the chat controller talks to. The backend
 * hands out sessions, each of which pairs a TaviSession with the runtime that made it, because
 * browser and MCP tools are fetched from the runtime again at each refresh. Calls are otherwise
 * passed straight on.
 */
#include "app/runtime/runtime_chat_backend.h"

#include "core/agent/agent_event.h"
#include "core/agent/agent_loop.h"
#include "core/util/cancellation.h"
#include "core/util/exceptions.h"

namespace tavi {

namespace {

class RuntimeChatSession : public ChatSession {
public:
    RuntimeChatSession(std::shared_ptr<TaviRuntime> runtime, std::shared_ptr<TaviSession> session)
        : m_runtime(std::move(runtime))
        , m_session(std::move(session)) {}
    void installBrowserTools() override { m_session->installBrowserTools(m_runtime->browser()); }
    void refreshTools() override { m_session->syncMcpTools(m_runtime->mcp()); }
    void setAsker(ToolApproval::Asker asker) override {
        // A loop may have no approval; the asker is then dropped.
        if (const auto& approval = m_session->loop->approval())
            approval->setAsker(std::move(asker));
    }
    void dispose() override { m_session->dispose(); }
    ChatRun run(QList<ChatMessage> history, ChatMessage userMessage) override {
        // A new token for each run: the loop gets it and the returned function cancels it, so
        // stopping one run does not touch the next.
        CancellationToken token;
        return ChatRun{m_session->loop->run(history, userMessage, token), [token] { token.cancel(); }};
    }

private:
    std::shared_ptr<TaviRuntime> m_runtime;
    std::shared_ptr<TaviSession> m_session;
};

} // namespace

std::shared_ptr<RuntimeChatBackend> makeRuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime) {
    return std::make_shared<RuntimeChatBackend>(std::move(runtime));
}

std::optional<QString> RuntimeChatBackend::sendingBlocked() const {
    const auto settings = m_runtime->settings();
    // An empty result means sending may go ahead, which includes a runtime without settings.
    if (!settings || settings->providerConfirmed())
        return std::nullopt;
    return QStringLiteral("设置文件没能完整读出来，现在的服务商不一定是你选的那个。为免把消息发错地方，"
                          "先去「设置」里重新选一次服务商，再开始聊。");
}

QCoro::Task<std::optional<QString>> RuntimeChatBackend::loadApiKey() {
    // The local copy lives in the coroutine frame and keeps the runtime alive while the read is
    // pending, even if this backend is destroyed meanwhile.
    auto runtime = m_runtime;
    co_return co_await runtime->loadApiKey();
}

QCoro::Task<bool> RuntimeChatBackend::prepareBrowser() {
    auto runtime = m_runtime;
    co_return co_await runtime->prepareBrowser();
}

std::shared_ptr<ChatSession> RuntimeChatBackend::newSession(QString apiKey) {
    return std::make_shared<RuntimeChatSession>(m_runtime, m_runtime->newSession(apiKey));
}

} // namespace tavi
