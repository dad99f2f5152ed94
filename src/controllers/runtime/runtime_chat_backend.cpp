/*
 * Adapts the agent runtime to the interface the chat side works with. The backend creates
 * sessions; a session's run() starts the agent loop and passes its events through relay(), which
 * translates them one by one with toTurnEvent(). Each run comes with a stop function tied to the
 * same cancellation token as the loop. The backend also remembers whether a browser warm-up was
 * requested, which decides if shutdownBrowser() does anything.
 */
#include "controllers/runtime/runtime_chat_backend.h"

#include "core/agent/agent_event.h"
#include "core/agent/agent_loop.h"
#include "core/util/cancellation.h"
#include "core/util/exceptions.h"

namespace tavi {

namespace {

// Translates one event with one overload per alternative, so a new AgentEvent type does not
// compile until it is handled here. Turn starts and usage reports carry only their name across;
// their answer id and token counts are dropped.
TurnEvent toTurnEvent(const AgentEvent& event) {
    struct Map {
        TurnEvent operator()(const TextDelta& e) const { return turn::Text{e.text}; }
        TurnEvent operator()(const ReasoningDelta& e) const { return turn::Reasoning{e.text}; }
        TurnEvent operator()(const ToolCallStarted& e) const { return turn::ToolStarted{e.call}; }
        TurnEvent operator()(const ToolCallFinished& e) const {
            const ToolResult& r = e.invocation.result;
            ToolTrace::Result result{r.ok, r.content};
            if (r.data && r.data->is_object()) {
                const Json& data = *r.data;
                // The type check matters because get<std::string>() throws on a value that is not
                // a string; such a result simply goes on without an image.
                if (auto image = data.find("image_base64"); image != data.end() && image->is_string())
                    result.imageBase64 = QString::fromStdString(image->get<std::string>());
            }
            // The cast to whole milliseconds drops the fraction, so 1.9 ms is reported as 1.
            return turn::ToolFinished{
                e.invocation.call.id, result,
                std::chrono::duration_cast<std::chrono::milliseconds>(e.invocation.elapsed), e.message};
        }
        TurnEvent operator()(const RunComplete& e) const {
            return turn::Completed{e.messages, e.finishReason};
        }
        TurnEvent operator()(const AgentFailed& e) const { return turn::Failed{e.message}; }
        TurnEvent operator()(const TurnStarted&) const { return turn::Other{QStringLiteral("TurnStarted")}; }
        TurnEvent operator()(const TurnComplete& e) const { return turn::Answered{e.message}; }
        TurnEvent operator()(const UsageReported&) const {
            return turn::Other{QStringLiteral("UsageReported")};
        }
    };
    return std::visit(Map{}, event);
}

// Relays the loop's events. Stopping goes through the token, so this generator is only ever dropped at its
// own co_yield (or after it returned).
QCoro::AsyncGenerator<TurnEvent> relay(QCoro::AsyncGenerator<AgentEvent> events) {
    // The generator is a by-value parameter, so it lives in this coroutine's frame as long as the
    // iterator that walks it.
    auto it = co_await events.begin();
    while (it != events.end()) {
        // Named values: GCC 12 can destroy a temporary in a co_yield expression twice.
        TurnEvent mapped = toTurnEvent(*it);
        co_yield mapped;
        co_await ++it;
    }
}

class RuntimeChatSession : public ChatSession {
public:
    RuntimeChatSession(std::shared_ptr<TaviRuntime> runtime, std::shared_ptr<TaviSession> session)
        : m_runtime(std::move(runtime))
        , m_session(std::move(session)) {}
    void installBrowserTools() override { m_session->installBrowserTools(m_runtime->browser()); }
    void dispose() override { m_session->dispose(); }
    ChatRun run(QList<ChatMessage> history, ChatMessage userMessage) override {
        // A new token for each run, so stopping one run does not cancel the next. The lambda's
        // copy cancels the same run the loop is watching.
        CancellationToken token;
        return ChatRun{relay(m_session->loop->run(history, userMessage, token)), [token] { token.cancel(); }};
    }

private:
    std::shared_ptr<TaviRuntime> m_runtime;
    std::shared_ptr<TaviSession> m_session;
};

} // namespace

std::shared_ptr<RuntimeChatBackend> makeRuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime) {
    return std::make_shared<RuntimeChatBackend>(std::move(runtime));
}

// An empty result means sending is allowed, which is also the answer when there is no settings
// store.
std::optional<QString> RuntimeChatBackend::sendingBlocked() const {
    const auto settings = m_runtime->settings();
    if (!settings || settings->providerConfirmed())
        return std::nullopt;
    return QStringLiteral("设置文件没能完整读出来，现在的服务商不一定是你选的那个。为免把消息发错地方，"
                          "先去「设置」里重新选一次服务商，再开始聊。");
}

QCoro::Task<std::optional<QString>> RuntimeChatBackend::loadApiKey() {
    // The local copy keeps the runtime alive across the await, even if this backend is released
    // meanwhile.
    auto runtime = m_runtime;
    co_return co_await runtime->loadApiKey();
}

QCoro::Task<bool> RuntimeChatBackend::ensureBrowserReady() {
    // Set before the await, so shutdownBrowser() also acts when the warm-up fails or has not
    // finished.
    m_browserTouched = true;
    auto runtime = m_runtime;
    co_return co_await runtime->ensureBrowserReady();
}

std::shared_ptr<ChatSession> RuntimeChatBackend::newSession(QString apiKey) {
    return std::make_shared<RuntimeChatSession>(m_runtime, m_runtime->newSession(apiKey));
}

QCoro::Task<> RuntimeChatBackend::shutdownBrowser() {
    if (!m_browserTouched)
        co_return;
    auto browser = m_runtime->browser();
    if (browser)
        co_await browser->shutdown();
}

} // namespace tavi
