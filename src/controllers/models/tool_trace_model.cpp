/*
 * Serves tool traces to a view, one row per call, and answers each role from the stored ToolTrace.
 * While a call has no result, the roles that depend on it fall back to false or an empty string.
 * Edits to the list are announced to the view, and countChanged follows only where the number of
 * rows moved.
 */
#include "controllers/models/tool_trace_model.h"

#include "core/util/json.h"

namespace tavi {

int ToolTraceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_traces.size());
}

QVariant ToolTraceModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ToolTrace& t = m_traces.at(index.row());
    switch (role) {
    case CallIdRole:
        return t.call.id;
    case Qt::DisplayRole:
    case NameRole:
        return t.call.name;
    case ArgumentsRole:
        return dumpJsonText(t.call.arguments);
    case DoneRole:
        return t.result.has_value();
    case OkRole:
        return t.result ? t.result->ok : false;
    case ContentRole:
        return t.result ? t.result->content : QString();
    case ElapsedMsRole:
        // An invalid variant says that no time is known, which a plain 0 would confuse with a very
        // quick call.
        return t.elapsed ? QVariant::fromValue<qint64>(t.elapsed->count()) : QVariant();
    case ImageRole:
        return t.result && t.result->ok ? t.result->imageBase64 : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolTraceModel::roleNames() const {
    return {{CallIdRole, "callId"},
            {NameRole, "name"},
            {ArgumentsRole, "arguments"},
            {DoneRole, "done"},
            {OkRole, "ok"},
            {ContentRole, "content"},
            {ElapsedMsRole, "elapsedMs"},
            {ImageRole, "imageBase64"}};
}

void ToolTraceModel::reset(const QList<ToolTrace>& traces) {
    // Compared before the assignment, which overwrites the old size.
    const bool moved = traces.size() != m_traces.size();
    beginResetModel();
    m_traces = traces;
    endResetModel();
    if (moved)
        Q_EMIT countChanged();
}

void ToolTraceModel::append(const ToolTrace& trace) {
    const int row = int(m_traces.size());
    beginInsertRows({}, row, row);
    m_traces.append(trace);
    endInsertRows();
    Q_EMIT countChanged();
}

void ToolTraceModel::update(int row, const ToolTrace& trace) {
    if (row < 0 || row >= m_traces.size())
        return;
    m_traces[row] = trace;
    const QModelIndex at = index(row);
    // Without a list of roles the signal covers them all, as a finished call changes several at
    // once.
    Q_EMIT dataChanged(at, at);
}

} // namespace tavi

#include "moc_tool_trace_model.cpp"
