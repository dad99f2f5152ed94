#pragma once

#include "app/runtime/tavi_runtime.h"
#include "controllers/chat/chat_backend.h"

#include <memory>

namespace tavi {

// The runtime as the chat controller uses it: its key cache, its browser look-up and its sessions.
class RuntimeChatBackend : public ChatBackend {
public:
    explicit RuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime)
        : m_runtime(std::move(runtime)) {}

    std::optional<QString> sendingBlocked() const override;
    QCoro::Task<std::optional<QString>> loadApiKey() override;
    QCoro::Task<bool> prepareBrowser() override;
    std::shared_ptr<ChatSession> newSession(QString apiKey) override;

private:
    std::shared_ptr<TaviRuntime> m_runtime;
};

std::shared_ptr<RuntimeChatBackend> makeRuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime);

} // namespace tavi
