#include "services/message_store.h"

#include "core/util/log.h"

#include <QStringList>

namespace tavi {

namespace {
const QStringList kColumns = {QStringLiteral("id"),         QStringLiteral("role"),
                              QStringLiteral("content"),    QStringLiteral("created_at"),
                              QStringLiteral("reasoning"),  QStringLiteral("images"),
                              QStringLiteral("tool_calls"), QStringLiteral("tool_call_id"),
                              QStringLiteral("tool_name"),  QStringLiteral("origin")};

// A stored JSON column that cannot become messages parts.
struct FormatError {
    QString text;
};

SqlValue optionalText(const std::optional<QString>& v) {
    return v ? SqlValue(*v) : SqlValue(SqlNull{});
}

// The objects of a JSON-array column; nothing for NULL or empty text. `name` goes into the format errors.
std::optional<QList<Json>> readObjectArray(const SqlStatement& row, int column, const QString& name) {
    if (!row.isText(column) || row.text(column).isEmpty())
        return std::nullopt;
    const QByteArray bytes = row.text(column).toUtf8();
    Json parsed;
    try {
        parsed = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& e) {
        throw FormatError{QString::fromUtf8(e.what())};
    }
    if (!parsed.is_array())
        throw FormatError{name + QStringLiteral(" 列不是 JSON 数组")};
    QList<Json> items;
    for (const Json& item : parsed) {
        if (!item.is_object())
            throw FormatError{name + QStringLiteral(" 里混进了不是对象的东西")};
        items.append(item);
    }
    return items;
}

QList<ImagePart> readImages(const SqlStatement& row, int column) {
    QList<ImagePart> images;
    for (const Json& item : readObjectArray(row, column, QStringLiteral("images")).value_or(QList<Json>()))
        images.append({jsonString(item, "base64Data").value_or(QString()),
                       jsonString(item, "mimeType").value_or(QStringLiteral("image/png"))});
    return images;
}

std::optional<QList<ToolCall>> readToolCalls(const SqlStatement& row, int column) {
    const auto items = readObjectArray(row, column, QStringLiteral("tool_calls"));
    if (!items)
        return std::nullopt;
    QList<ToolCall> calls;
    for (const Json& item : *items) {
        const auto args = item.find("arguments");
        calls.append({jsonString(item, "id").value_or(QString()),
                      jsonString(item, "name").value_or(QString()),
                      ToolCall::decodeArguments(args == item.end() ? Json() : *args)});
    }
    return calls;
}
} // namespace

SqliteMessageStore::SqliteMessageStore(std::shared_ptr<Database> db)
    : m_db(std::move(db)) {}

void SqliteMessageStore::_createSchema(Database& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS messages (\n"
                              "  id TEXT PRIMARY KEY,\n"
                              "  role TEXT,\n"
                              "  content TEXT,\n"
                              "  created_at INTEGER,\n"
                              "  reasoning TEXT,\n"
                              "  images TEXT,\n"
                              "  tool_calls TEXT,\n"
                              "  tool_call_id TEXT,\n"
                              "  tool_name TEXT,\n"
                              "  origin TEXT,\n"
                              "  seq INTEGER\n"
                              ")\n"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_recent ON messages(seq ASC, id ASC)"));
}

QList<SqlValue> SqliteMessageStore::_rowOf(const ChatMessage& m) {
    Json images = Json::array();
    for (const ImagePart& img : m.images)
        images.push_back(Json{{"base64Data", toUtf8(img.base64Data)}, {"mimeType", toUtf8(img.mimeType)}});
    SqlValue toolCalls = SqlNull{};
    if (m.toolCalls) {
        Json calls = Json::array();
        for (const ToolCall& c : *m.toolCalls)
            calls.push_back(Json{{"id", toUtf8(c.id)}, {"name", toUtf8(c.name)}, {"arguments", c.arguments}});
        toolCalls = dumpJsonText(calls);
    }
    return {m.id,
            roleName(m.role),
            m.content,
            std::int64_t(m.createdAt),
            optionalText(m.reasoning),
            dumpJsonText(images),
            toolCalls,
            optionalText(m.toolCallId),
            optionalText(m.toolName),
            originName(m.origin)};
}

const QString& SqliteMessageStore::_upsertSql() {
    static const QString sql = [] {
        QStringList marks;
        for (qsizetype i = 0; i < kColumns.size(); ++i)
            marks << QStringLiteral("?");
        return QStringLiteral("INSERT OR REPLACE INTO ") + QStringLiteral("messages") + QStringLiteral(" (") +
               kColumns.join(QStringLiteral(", ")) + QStringLiteral(", seq) VALUES (") +
               marks.join(QStringLiteral(", ")) + QStringLiteral(", ") +
               QStringLiteral("COALESCE((SELECT seq FROM messages WHERE id = ?), "
                              "(SELECT IFNULL(MAX(seq), 0) + 1 FROM messages))") +
               QStringLiteral(")");
    }();
    return sql;
}

void SqliteMessageStore::_upsert(const ChatMessage& message) {
    SqlStatement st = m_db->prepare(_upsertSql());
    const QList<SqlValue> row = _rowOf(message);
    int index = 1;
    for (const SqlValue& v : row)
        st.bind(index++, v);
    st.bind(index, message.id);
    st.run();
}

void SqliteMessageStore::append(const QList<ChatMessage>& messages) {
    if (messages.isEmpty())
        return;
    if (messages.size() == 1) {
        _upsert(messages.first());
        return;
    }
    m_db->transaction([&] {
        for (const ChatMessage& m : messages)
            _upsert(m);
    });
}

std::optional<ChatMessage> SqliteMessageStore::_messageOf(const SqlStatement& row) {
    // Columns as selected by recent(): the row form, then seq.
    const QString id = row.text(0);
    const std::optional<Role> role = parseRole(row.text(1));
    if (id.isEmpty() || !role) {
        debugLog(QStringLiteral("聊天记录行缺 id 或 role 认不出，已跳过：") + row.rowText());
        return std::nullopt;
    }
    ChatMessage m;
    try {
        m.toolCalls = readToolCalls(row, 6);
        m.images = readImages(row, 5);
    } catch (const FormatError& e) {
        debugLog(QStringLiteral("聊天记录行的 JSON 列坏掉了，整行跳过：") + e.text);
        return std::nullopt;
    }
    m.id = id;
    m.role = *role;
    m.content = row.text(2);
    m.createdAt = row.isNull(3) ? 0 : row.int64(3);
    const auto optional = [&](int column) {
        return row.isNull(column) ? std::nullopt : std::optional<QString>(row.text(column));
    };
    m.reasoning = optional(4);
    m.toolCallId = optional(7);
    m.toolName = optional(8);
    m.origin = parseMessageOrigin(optional(9));
    return m;
}

QList<ChatMessage> SqliteMessageStore::recent() {
    static const QString sql =
        QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", ")) +
        QStringLiteral(", seq FROM messages ORDER BY seq DESC, id DESC LIMIT %1").arg(kRecentLimit);
    SqlStatement st = m_db->prepare(sql);
    QList<ChatMessage> newestFirst;
    while (st.step()) {
        if (auto m = _messageOf(st))
            newestFirst.append(std::move(*m));
    }
    return QList<ChatMessage>(newestFirst.rbegin(), newestFirst.rend());
}

void SqliteMessageStore::clear() {
    SqlStatement st = m_db->prepare(QStringLiteral("DELETE FROM messages"));
    st.run();
}

} // namespace tavi
