#pragma once

#include "controllers/models/chat_item.h"

#include <QAbstractListModel>
#include <QList>

namespace tavi {

// The tool traces of one reply, as a nested list model: a call that finishes changes its own row, so the
// tiles of the other calls keep their state (unfolded or not) while the reply grows.
class ToolTraceModel : public QAbstractListModel {
    Q_OBJECT
    // The number of calls, for views that build nothing for a reply without any.
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        CallIdRole = Qt::UserRole + 1,
        NameRole,
        ArgumentsRole,
        DoneRole,
        OkRole,
        ContentRole,
        ElapsedMsRole, // absent while running and on traces rebuilt from storage
        ImageRole,     // base64 of a screenshot the call returned, or empty
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ToolTrace>& traces() const { return m_traces; }
    void reset(const QList<ToolTrace>& traces);
    void append(const ToolTrace& trace);
    // Replaces the trace in `row` (its call finished).
    void update(int row, const ToolTrace& trace);

Q_SIGNALS:
    void countChanged();

private:
    QList<ToolTrace> m_traces;
};

} // namespace tavi
