/*
 * Serves the tools page's headings and tools from one flat list, where a row's kind tells which
 * fields carry meaning. setRows() compares the new list with the old and either resets the model
 * or signals just the rows that differ.
 */
#include "controllers/models/tool_rows_model.h"

namespace tavi {

int ToolRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ToolRowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case KindRole:
        return int(row.kind);
    case ServerRole:
        return row.server;
    case NameRole:
        return row.name;
    case TitleRole:
        return row.title;
    case DetailRole:
        return row.detail;
    case StateRole:
        return row.state;
    case PolicyRole:
        return row.policy;
    case ToolCountRole:
        return row.toolCount;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolRowsModel::roleNames() const {
    return {{KindRole, "kind"},     {ServerRole, "server"},      {NameRole, "name"},
            {TitleRole, "title"},   {DetailRole, "detail"},      {StateRole, "state"},
            {PolicyRole, "policy"}, {ToolCountRole, "toolCount"}};
}

void ToolRowsModel::setRows(QList<Row> rows) {
    bool sameShape = rows.size() == m_rows.size();
    // Kind, name and server together identify a row; a change in policy or state alone keeps the
    // shape, while a swap of two tools resets.
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows.at(i).kind == m_rows.at(i).kind && rows.at(i).name == m_rows.at(i).name &&
                    rows.at(i).server == m_rows.at(i).server;
    if (!sameShape) {
        beginResetModel();
        // Moving is fine here because this branch returns; the loop below still reads `rows`.
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        const QModelIndex at = index(int(i));
        // Without a role list, Qt takes every role of the row as changed.
        Q_EMIT dataChanged(at, at);
    }
}

} // namespace tavi

#include "moc_tool_rows_model.cpp"
