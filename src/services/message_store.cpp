/*
 * Keeps the chat history in SQLite, turning messages into rows and back. Writes go through
 * messageRowOf into one upsert statement, which works out the seq that gives a row its place.
 * Reads go from recent() through messageOf and the JSON column readers, whose FormatError ends
 * there as a logged, skipped row. Order rests on seq, with id breaking ties, and not on
 * created_at. A new column has to be added to the schema, kColumns, MessageColumns, messageRowOf
 * and messageOf together.
 */
#include "services/message_store.h"

#include "core/util/log.h"
#include "services/sql_row.h"

#include <QStringList>

namespace tavi {

namespace {
// seq is not listed because upsertSql() adds it as a computed column and recent() appends it to
// the select itself.
const QStringList kColumns = {QStringLiteral("id"),
                              QStringLiteral("role"),
                              QStringLiteral("content"),
                              QStringLiteral("created_at"),
                              QStringLiteral("reasoning"),
                              QStringLiteral("images"),
                              QStringLiteral("tool_calls"),
                              QStringLiteral("tool_call_id"),
                              QStringLiteral("tool_name"),
                              QStringLiteral("origin"),
                              QStringLiteral("incomplete"),
                              QStringLiteral("prompt_tokens"),
                              QStringLiteral("completion_tokens")};

// A stored JSON column that cannot become messages parts.
struct FormatError {
    QString text;
};

// Absent becomes JSON null while an empty string stays a string, so the two remain distinct in the
// row form.
Json optionalText(const std::optional<QString>& v) {
    return v ? Json(toUtf8(*v)) : Json(nullptr);
}

// Column positions of a messages query, looked up once per statement.
struct MessageColumns {
    explicit MessageColumns(const SqlStatement& st)
        : id(st.columnIndex("id"))
        , role(st.columnIndex("role"))
        , content(st.columnIndex("content"))
        , createdAt(st.columnIndex("created_at"))
        , reasoning(st.columnIndex("reasoning"))
        , images(st.columnIndex("images"))
        , toolCalls(st.columnIndex("tool_calls"))
        , toolCallId(st.columnIndex("tool_call_id"))
        , toolName(st.columnIndex("tool_name"))
        , origin(st.columnIndex("origin"))
        , incomplete(st.columnIndex("incomplete"))
        , promptTokens(st.columnIndex("prompt_tokens"))
        , completionTokens(st.columnIndex("completion_tokens")) {}
    int id, role, content, createdAt, reasoning, images, toolCalls, toolCallId, toolName, origin, incomplete,
        promptTokens, completionTokens;
};

// The objects of a JSON-array column; nothing for NULL or empty text. `name` goes into the format errors.
std::optional<QList<Json>> readObjectArray(const SqlStatement& row, int column, const QString& name) {
    // A value that is not text counts as absent too. The text "[]" passes this check and gives an
    // empty list, which callers can tell from nullopt.
    if (!row.isText(column) || row.text(column).isEmpty())
        return std::nullopt;
    const QByteArray bytes = row.text(column).toUtf8();
    // Nesting is checked on the raw bytes, so a column that is too deep is refused before a JSON
    // tree is built from it.
    if (!jsonDepthWithin(bytes))
        throw FormatError{name + QStringLiteral(" 列嵌套超过 ") + QString::number(kMaxJsonDepth) +
                          QStringLiteral(" 层")};
    Json parsed;
    try {
        parsed = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& e) {
        // Parse errors are rethrown as FormatError, the one type messageOf catches to skip a row.
        throw FormatError{QString::fromUtf8(e.what())};
    }
    if (!parsed.is_array())
        throw FormatError{name + QStringLiteral(" 列不是 JSON 数组")};
    QList<Json> items;
    for (const Json& item : parsed) {
        // One element that is not an object rejects the whole column: [{}, 5] throws instead of
        // yielding the first item.
        if (!item.is_object())
            throw FormatError{name + QStringLiteral(" 里混进了不是对象的东西")};
        items.append(item);
    }
    return items;
}

// NULL and "[]" both end as no images. An item without a MIME type is taken as image/png, and one
// without data still yields a part with an empty string.
QList<ImagePart> readImages(const SqlStatement& row, int column) {
    QList<ImagePart> images;
    for (const Json& item : readObjectArray(row, column, QStringLiteral("images")).value_or(QList<Json>()))
        images.append({jsonString(item, "base64Data").value_or(QString()),
                       jsonString(item, "mimeType").value_or(QStringLiteral("image/png"))});
    return images;
}

// Unlike readImages, this passes nullopt on, so a message with no tool_calls value stays distinct
// from one with an empty list, just as messageRowOf writes them.
std::optional<QList<ToolCall>> readToolCalls(const SqlStatement& row, int column) {
    const auto items = readObjectArray(row, column, QStringLiteral("tool_calls"));
    if (!items)
        return std::nullopt;
    QList<ToolCall> calls;
    for (const Json& item : *items) {
        // A missing "arguments" key goes to decodeArguments as JSON null, so the call is kept.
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

void SqliteMessageStore::createSchema(Database& db) {
    // IF NOT EXISTS makes a repeated call harmless to stored rows, but it also means that a table
    // already there gains no new columns from this statement.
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
                              "  seq INTEGER,\n"
                              "  incomplete INTEGER,\n"
                              "  prompt_tokens INTEGER,\n"
                              "  completion_tokens INTEGER\n"
                              ")\n"));
    // SQLite can walk this index backwards for the seq DESC, id DESC order of recent(), and it
    // also serves MAX(seq) in the upsert and the seq comparisons in _removeTail.
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_recent ON messages(seq ASC, id ASC)"));
}

// The two list columns hold JSON as text, not nested JSON. No images are written as "[]", whereas
// absent tool calls stay null.
Json messageRowOf(const ChatMessage& m) {
    Json images = Json::array();
    for (const ImagePart& img : m.images)
        images.push_back(Json{{"base64Data", toUtf8(img.base64Data)}, {"mimeType", toUtf8(img.mimeType)}});
    Json toolCalls = nullptr;
    if (m.toolCalls) {
        Json calls = Json::array();
        // Arguments go in as a JSON value, so the dump in tool_calls nests them directly instead
        // of quoting them as a string.
        for (const ToolCall& c : *m.toolCalls)
            calls.push_back(Json{{"id", toUtf8(c.id)}, {"name", toUtf8(c.name)}, {"arguments", c.arguments}});
        toolCalls = toUtf8(dumpJsonText(calls));
    }
    Json row = Json::object();
    row["id"] = toUtf8(m.id);
    row["role"] = toUtf8(roleName(m.role));
    row["content"] = toUtf8(m.content);
    row["created_at"] = std::int64_t(m.createdAt);
    row["reasoning"] = optionalText(m.reasoning);
    row["images"] = toUtf8(dumpJsonText(images));
    row["tool_calls"] = std::move(toolCalls);
    row["tool_call_id"] = optionalText(m.toolCallId);
    row["tool_name"] = optionalText(m.toolName);
    row["origin"] = toUtf8(originName(m.origin));
    row["incomplete"] = m.incomplete;
    row["prompt_tokens"] = m.promptTokens ? Json(*m.promptTokens) : Json(nullptr);
    row["completion_tokens"] = m.completionTokens ? Json(*m.completionTokens) : Json(nullptr);
    return row;
}

// The seq expression looks for the row's own seq first, then takes the highest plus one. With seqs
// 1, 2, 3 stored, a new id gets 4, a message stored again at 2 keeps 2, and the first row of an
// empty table gets 1. It reads :id, so that parameter must be bound.
const QString& SqliteMessageStore::upsertSql() {
    // A message stored again keeps its place; a new one goes after every other.
    static const QString sql =
        tavi::upsertSql(QStringLiteral("messages"), kColumns, QStringLiteral("seq"),
                        QStringLiteral("COALESCE((SELECT seq FROM messages WHERE id = :id), "
                                       "(SELECT IFNULL(MAX(seq), 0) + 1 FROM messages))"));
    return sql;
}

// Opens no transaction, so a caller storing several messages has to wrap the calls itself.
void SqliteMessageStore::_upsert(const ChatMessage& message) {
    SqlStatement st = m_db->prepare(upsertSql());
    bindRow(st, messageRowOf(message));
    st.run();
}

void SqliteMessageStore::append(const QList<ChatMessage>& messages) {
    if (messages.isEmpty())
        return;
    // A single statement is atomic by itself in SQLite, so one message needs no explicit
    // transaction.
    if (messages.size() == 1) {
        _upsert(messages.first());
        return;
    }
    // Each insert sees the rows stored before it in the loop, so new messages get rising seq
    // values in list order.
    m_db->transaction([&] {
        for (const ChatMessage& m : messages)
            _upsert(m);
    });
}

namespace {
// Gives nullopt for a row that cannot be used, after logging it, so one bad row does not stop the
// rest of the history from loading.
std::optional<ChatMessage> messageOf(const SqlStatement& row, const MessageColumns& c) {
    const QString id = row.text(c.id);
    const std::optional<Role> role = parseRole(row.text(c.role));
    if (id.isEmpty() || !role) {
        debugLog(lcStorage, QStringLiteral("聊天记录行缺 id 或 role 认不出，已跳过：") + row.rowText());
        return std::nullopt;
    }
    ChatMessage m;
    try {
        // Both JSON columns are read inside the try, and damage in either drops the message
        // entirely instead of returning it without its images or calls.
        m.toolCalls = readToolCalls(row, c.toolCalls);
        m.images = readImages(row, c.images);
    } catch (const FormatError& e) {
        debugLog(lcStorage, QStringLiteral("聊天记录行的 JSON 列坏掉了，整行跳过：") + e.text);
        return std::nullopt;
    }
    m.id = id;
    m.role = *role;
    m.content = row.text(c.content);
    // A NULL created_at reads as 0, and a NULL incomplete flag below reads as false.
    m.createdAt = row.isNull(c.createdAt) ? 0 : row.int64(c.createdAt);
    const auto optional = [&](int column) {
        return row.isNull(column) ? std::nullopt : std::optional<QString>(row.text(column));
    };
    m.reasoning = optional(c.reasoning);
    m.toolCallId = optional(c.toolCallId);
    m.toolName = optional(c.toolName);
    m.origin = parseMessageOrigin(optional(c.origin));
    m.incomplete = !row.isNull(c.incomplete) && row.int64(c.incomplete) != 0;
    const auto count = [&](int column) {
        return row.isNull(column) ? std::nullopt : std::optional<std::int64_t>(row.int64(column));
    };
    m.promptTokens = count(c.promptTokens);
    m.completionTokens = count(c.completionTokens);
    return m;
}
} // namespace

QList<ChatMessage> SqliteMessageStore::recent() {
    // Descending order makes LIMIT pick the newest rows. The limit counts rows before unreadable
    // ones are dropped: with 3 bad rows among the newest 200, 197 messages come back and older
    // ones do not fill the gap.
    static const QString sql =
        QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", ")) +
        QStringLiteral(", seq FROM messages ORDER BY seq DESC, id DESC LIMIT %1").arg(kRecentLimit);
    SqlStatement st = m_db->prepare(sql);
    const MessageColumns columns(st);
    QList<ChatMessage> newestFirst;
    while (st.step()) {
        if (auto m = messageOf(st, columns))
            newestFirst.append(std::move(*m));
    }
    // Rows arrived newest first, so seqs 5, 4, 3 are turned round to 3, 4, 5.
    return QList<ChatMessage>(newestFirst.rbegin(), newestFirst.rend());
}

void SqliteMessageStore::remove(const QString& id) {
    SqlStatement st = m_db->prepare(QStringLiteral("DELETE FROM messages WHERE id = ?"));
    st.bind(1, id);
    st.run();
}

// With seqs 1 to 5 and the id at 3, inclusive leaves 1 and 2, and exclusive leaves 1, 2 and 3.
void SqliteMessageStore::_removeTail(const QString& id, bool inclusive) {
    // Without a row of that id the sub-select is NULL and the comparison removes nothing.
    SqlStatement st = m_db->prepare(
        inclusive
            ? QStringLiteral("DELETE FROM messages WHERE seq >= (SELECT seq FROM messages WHERE id = ?1)")
            : QStringLiteral("DELETE FROM messages WHERE seq > (SELECT seq FROM messages WHERE id = ?1)"));
    st.bind(1, id);
    st.run();
}

void SqliteMessageStore::removeAfter(const QString& id) {
    m_db->transaction([&] { _removeTail(id, false); });
}

// The tail must go before the new messages are stored. With seqs 1 to 5 and the id at 3, two new
// messages then take 3 and 4; stored first they would get 6 and 7 and be deleted with the tail.
// For an unknown id the messages are still stored, at the end.
void SqliteMessageStore::replaceFrom(const QString& id, const QList<ChatMessage>& with) {
    m_db->transaction([&] {
        _removeTail(id, true);
        for (const ChatMessage& m : with)
            _upsert(m);
    });
}

// With the table empty, numbering starts again at 1.
void SqliteMessageStore::clear() {
    SqlStatement st = m_db->prepare(QStringLiteral("DELETE FROM messages"));
    st.run();
}

} // namespace tavi
