#pragma once

#include "core/memory/memory_entry.h"

#include <QAbstractListModel>
#include <QList>

namespace tavi {

// The memories the memory page lists, one row per entry.
class MemoryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        ContentRole,
        SubjectRole,
        TagsRole,
        ImportanceRole,
        CreatedAtRole,
        UpdatedAtRole,
        UseCountRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<MemoryEntry>& entries() const { return m_entries; }
    void setEntries(const QList<MemoryEntry>& entries);
    // Removes every row with this id; how many went.
    int removeId(const QString& id);

private:
    QList<MemoryEntry> m_entries;
};

} // namespace tavi
