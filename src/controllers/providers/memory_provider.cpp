#include "controllers/providers/memory_provider.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"

namespace tavi {

MemoryProvider::MemoryProvider(std::shared_ptr<MemoryStore> store, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store)) {}

// The store answers synchronously; the operations stay tasks so a slower store can slot in unchanged.

QCoro::Task<> MemoryProvider::load() {
    m_loading = true;
    Q_EMIT changed();
    try {
        QList<MemoryEntry> index = m_store->index(kIndexLimit);
        const int count = m_store->count();
        m_model.setEntries(index);
        m_total = count;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("读取记忆失败：") + tavi::errorText(e));
    }
    m_loading = false;
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> MemoryProvider::search(QString text) {
    m_query = text.trimmed();
    if (m_query.isEmpty()) {
        co_await load();
        co_return;
    }
    m_loading = true;
    Q_EMIT changed();
    try {
        m_model.setEntries(m_store->search(m_query, kSearchLimit));
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("搜索记忆失败：") + tavi::errorText(e));
    }
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<> MemoryProvider::clearSearch() {
    m_query.clear();
    co_await load();
}

QCoro::Task<> MemoryProvider::remove(QString id) {
    try {
        m_store->remove(id);
        m_model.removeId(id);
        m_total = std::max(0, m_total - 1);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("删除记忆失败：") + tavi::errorText(e));
    }
    Q_EMIT changed();
    co_return;
}

} // namespace tavi
