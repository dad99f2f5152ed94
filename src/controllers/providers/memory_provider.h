#pragma once

#include "controllers/models/memory_list_model.h"
#include "core/memory/memory_store.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace tavi {

// State behind the memory page: the memory index or a search result, the stored total and a loading flag.
// Store failures are swallowed: the page keeps showing what it had.
class MemoryProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* entries READ entriesModel CONSTANT)
    Q_PROPERTY(int shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY queryChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)

public:
    explicit MemoryProvider(std::shared_ptr<MemoryStore> store, QObject* parent = nullptr);

    static constexpr int kIndexLimit = 500;
    static constexpr int kSearchLimit = 200;

    QAbstractItemModel* entriesModel() { return &m_model; }
    const QList<MemoryEntry>& entries() const { return m_model.entries(); }
    // How many entries the list shows now.
    int shown() const { return m_model.rowCount(); }
    bool loading() const { return m_loading; }
    const QString& query() const { return m_query; }
    bool searching() const { return !m_query.isEmpty(); }
    int total() const { return m_total; }

    QCoro::Task<> load();
    QCoro::Task<> search(QString text);
    QCoro::Task<> clearSearch();
    // `delete` is a keyword; this is the page's delete action.
    QCoro::Task<> remove(QString id);

Q_SIGNALS:
    void shownChanged();
    void loadingChanged();
    void queryChanged();
    void totalChanged();

private:
    void _setLoading(bool loading);
    void _setQuery(const QString& query);
    void _setTotal(int total);

    std::shared_ptr<MemoryStore> m_store;
    MemoryListModel m_model;
    bool m_loading = true;
    QString m_query;
    int m_total = 0;
};

} // namespace tavi
