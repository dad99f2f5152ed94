#pragma once

#include "controllers/chat/chat_backend.h"
#include "services/tavi_runtime.h"

#include <memory>

namespace tavi {

// The runtime as the chat controller uses it: its key cache, its browser warm-up and its sessions.
class RuntimeChatBackend : public ChatBackend {
public:
    explicit RuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime)
        : m_runtime(std::move(runtime)) {}

    std::optional<QString> sendingBlocked() const override;
    QCoro::Task<std::optional<QString>> loadApiKey() override;
    QCoro::Task<bool> ensureBrowserReady() override;
    std::shared_ptr<ChatSession> newSession(QString apiKey) override;

    // Closes a browser the warm-up started and removes its temporary profile (short-lived front ends only;
    // the desktop app leaves the browser open for the user).
    QCoro::Task<> shutdownBrowser();

private:
    std::shared_ptr<TaviRuntime> m_runtime;
    bool m_browserTouched = false;
};

std::shared_ptr<RuntimeChatBackend> makeRuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime);

} // namespace tavi
