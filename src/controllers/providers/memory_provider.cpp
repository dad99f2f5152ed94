/*
 * Fills one list model with either the memory index or the hits of a search, and tracks the query,
 * the stored total and a loading flag beside it. search() with a blank text and clearSearch() both
 * fall back to load(), which is also where the total is counted. Store exceptions are logged and
 * end there, so callers of these tasks are not told of them.
 */
#include "controllers/providers/memory_provider.h"

#include "controllers/task_owner.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"

namespace tavi {

MemoryProvider::MemoryProvider(std::shared_ptr<MemoryStore> store, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store)) {
    // shown() is read from the model, so its signal follows the model's own removals and resets.
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &MemoryProvider::shownChanged);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &MemoryProvider::shownChanged);
}

void MemoryProvider::_setLoading(bool loading) {
    if (std::exchange(m_loading, loading) != loading)
        Q_EMIT loadingChanged();
}

void MemoryProvider::_setQuery(const QString& query) {
    if (std::exchange(m_query, query) != query)
        Q_EMIT queryChanged();
}

void MemoryProvider::_setTotal(int total) {
    if (std::exchange(m_total, total) != total)
        Q_EMIT totalChanged();
}

// The store answers synchronously; the operations stay tasks so a slower store can slot in unchanged.

QCoro::Task<> MemoryProvider::load() {
    _setLoading(true);
    try {
        // Both reads finish before the model is touched, so if count() throws, the list and the
        // total stay as they were.
        QList<MemoryEntry> index = m_store->index(kIndexLimit);
        const int count = m_store->count();
        m_model.setEntries(index);
        _setTotal(count);
    } catch (const std::exception& e) {
        debugLog(lcMemory, QStringLiteral("读取记忆失败：") + tavi::errorText(e));
    }
    _setLoading(false);
    co_return;
}

QCoro::Task<> MemoryProvider::search(QString text) {
    // Set before the store is asked, so searching() already holds while the hits load.
    _setQuery(text.trimmed());
    if (m_query.isEmpty()) {
        co_await load();
        co_return;
    }
    _setLoading(true);
    try {
        m_model.setEntries(m_store->search(m_query, kSearchLimit));
    } catch (const std::exception& e) {
        debugLog(lcMemory, QStringLiteral("搜索记忆失败：") + tavi::errorText(e));
    }
    _setLoading(false);
}

QCoro::Task<> MemoryProvider::clearSearch() {
    _setQuery(QString());
    co_await load();
}

QCoro::Task<> MemoryProvider::remove(QString id) {
    try {
        // The store goes first: if it throws, the row and the total stay.
        m_store->remove(id);
        m_model.removeId(id);
        // Lowered without another count and held at zero: 3 becomes 2, 0 stays 0.
        _setTotal(std::max(0, m_total - 1));
    } catch (const std::exception& e) {
        debugLog(lcMemory, QStringLiteral("删除记忆失败：") + tavi::errorText(e));
    }
    co_return;
}

} // namespace tavi

#include "moc_memory_provider.cpp"
