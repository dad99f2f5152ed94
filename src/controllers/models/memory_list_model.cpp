/*
 * Serves memory entries as rows, replaced as a whole by setEntries() or taken out by id through
 * removeId(). Each change to the list sits between the begin and end calls Qt requires, so views
 * never see a row count that disagrees with what they were told.
 */
#include "controllers/models/memory_list_model.h"

namespace tavi {

int MemoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant MemoryListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MemoryEntry& e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ContentRole:
        return e.content;
    case IdRole:
        return e.id;
    case KindRole:
        return memoryKindName(e.kind);
    case SubjectRole:
        // A missing subject reads as an empty string, so a view can't tell the two apart.
        return e.subject.value_or(QString());
    case TagsRole:
        return e.tags;
    case ImportanceRole:
        return e.importance;
    case CreatedAtRole:
        return QVariant::fromValue<qint64>(e.createdAt);
    case UpdatedAtRole:
        return QVariant::fromValue<qint64>(e.updatedAt);
    case UseCountRole:
        return e.useCount;
    default:
        return {};
    }
}

QHash<int, QByteArray> MemoryListModel::roleNames() const {
    return {{IdRole, "memoryId"},         {KindRole, "kind"},           {ContentRole, "content"},
            {SubjectRole, "subject"},     {TagsRole, "tags"},           {ImportanceRole, "importance"},
            {CreatedAtRole, "createdAt"}, {UpdatedAtRole, "updatedAt"}, {UseCountRole, "useCount"}};
}

void MemoryListModel::setEntries(const QList<MemoryEntry>& entries) {
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int MemoryListModel::removeId(const QString& id) {
    int removed = 0;
    // Walking from the end keeps the rows still to be checked at their indexes after a removal.
    // With ids a, b, b, removing b takes row 2, then row 1, and returns 2; an unknown id signals
    // nothing and returns 0.
    for (int row = int(m_entries.size()) - 1; row >= 0; --row) {
        if (m_entries.at(row).id != id)
            continue;
        beginRemoveRows({}, row, row);
        m_entries.removeAt(row);
        endRemoveRows();
        ++removed;
    }
    return removed;
}

} // namespace tavi

#include "moc_memory_list_model.cpp"
