#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace tavi {

// The rows of the tools page: a heading per server (its state), then its tools with their policy; the
// built-in tools under a heading of their own at the end.
class ToolRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Kind { ServerRow, ToolRow };
    Q_ENUM(Kind)
    // Mirrors McpHub::State; "builtin" is the heading of the built-in tools.
    enum ServerState { Disabled, Starting, Connected, Failed, Builtin };
    Q_ENUM(ServerState)

    struct Row {
        Kind kind = ToolRow;
        QString server;
        QString name;        // a tool's name as the model sees it; a heading's server name
        QString title;       // a tool's own name on its server
        QString detail;      // a tool's description; a heading's state line
        int state = Builtin; // ServerState, headings only
        int policy = 0;      // ToolPolicy, tools only
        int toolCount = 0;   // headings only
        bool operator==(const Row&) const = default;
    };

    enum Role {
        KindRole = Qt::UserRole + 1,
        ServerRole,
        NameRole,
        TitleRole,
        DetailRole,
        StateRole,
        PolicyRole,
        ToolCountRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return m_rows; }
    // Replaces the rows; when only values moved (same kinds and names in the same order) the rows are
    // changed in place, so the page keeps its scroll position and focus.
    void setRows(QList<Row> rows);

private:
    QList<Row> m_rows;
};

} // namespace tavi
