#include "controllers/runtime/runtime_chat_backend.h"

#include "core/util/exceptions.h"

namespace tavi {

std::shared_ptr<RuntimeChatBackend> makeRuntimeChatBackend(std::shared_ptr<TaviRuntime> runtime) {
    return std::make_shared<RuntimeChatBackend>(std::move(runtime));
}

QCoro::Task<std::optional<QString>> RuntimeChatBackend::loadApiKey() {
    auto runtime = m_runtime;
    co_return co_await runtime->loadApiKey();
}

// The runtime does not hold sessions or the browser yet; until it does a turn cannot start.
QCoro::Task<bool> RuntimeChatBackend::ensureBrowserReady() {
    co_return false;
}

std::shared_ptr<ChatSession> RuntimeChatBackend::newSession(QString) {
    throw TaviException(QStringLiteral("对话引擎还没装好。"));
}

QCoro::Task<> RuntimeChatBackend::shutdownBrowser() {
    co_return;
}

} // namespace tavi
