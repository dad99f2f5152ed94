/*
 * Stores chat messages in `messages`, grouped under rows of `conversations`, and reads them back
 * as ChatMessage values or as ready JSON lines. A stored message passes through _upsert, which
 * gives it its number, and _touch, which creates or refreshes the conversation's row, both in one
 * transaction; the search index and the change callback follow after it. Reads go through
 * messageOf, which leaves out rows it cannot make sense of. The methods share m_conversation:
 * unset means not looked up yet, empty means that no conversation is open and the next write makes
 * an id.
 */
#include "services/storage/message_store.h"

#include "core/models/conversation.h"
#include "core/models/conversation_export.h"
#include "core/util/ids.h"
#include "core/util/log.h"
#include "services/storage/message_search_index.h"
#include "services/storage/sql_row.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tavi {

namespace {
// Both the upsert and kSelect are built from this list, and kSelect does so during static
// initialisation, so the list has to stand above it in this file. seq and conversation_id are
// missing on purpose: the upsert supplies them through expressions of its own.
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
                              QStringLiteral("tool_failed"),
                              QStringLiteral("prompt_tokens"),
                              QStringLiteral("completion_tokens")};

// A stored JSON column that cannot become messages parts.
struct FormatError {
    QString text;
};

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
        , toolFailed(st.columnIndex("tool_failed"))
        , promptTokens(st.columnIndex("prompt_tokens"))
        , completionTokens(st.columnIndex("completion_tokens")) {}
    int id, role, content, createdAt, reasoning, images, toolCalls, toolCallId, toolName, origin, incomplete,
        toolFailed, promptTokens, completionTokens;
};

// The objects of a JSON-array column; nothing for NULL or empty text. `name` goes into the format errors.
std::optional<QList<Json>> readObjectArray(const SqlStatement& row, int column, const QString& name) {
    // A value of another type than text counts as absent, just like NULL. Absent and "[]" are
    // different results: the first gives nullopt, the second an empty list.
    if (!row.isText(column))
        return std::nullopt;
    const QByteArrayView stored = row.utf8(column);
    if (stored.isEmpty())
        return std::nullopt;
    if (stored == QByteArrayView("[]", 2))
        return QList<Json>(); // what nearly every row holds: no pictures, no calls
    // As text first: broken UTF-8 reads as U+FFFD, as in every other text column.
    const QByteArray bytes = fromUtf8(stored.data(), stored.size()).toUtf8();
    // The depth is checked on the bytes, so text nested too deeply is refused before the parser
    // sees it.
    if (!jsonDepthWithin(bytes))
        throw FormatError{name + QStringLiteral(" 列嵌套超过 ") + QString::number(kMaxJsonDepth) +
                          QStringLiteral(" 层")};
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
        // One wrong element refuses the whole column, and messageOf then leaves out the whole row.
        if (!item.is_object())
            throw FormatError{name + QStringLiteral(" 里混进了不是对象的东西")};
        items.append(item);
    }
    return items;
}

// NULL and "[]" both come out as no pictures here, unlike in readToolCalls. A picture without a
// stored type is taken as image/png.
QList<ImagePart> readImages(const SqlStatement& row, int column) {
    QList<ImagePart> images;
    for (const Json& item : readObjectArray(row, column, QStringLiteral("images")).value_or(QList<Json>()))
        images.append({jsonString(item, "base64Data").value_or(QString()),
                       jsonString(item, "mimeType").value_or(QStringLiteral("image/png"))});
    return images;
}

// Keeps NULL (nullopt) apart from a stored "[]" (an empty list), so a message reads back with the
// same distinction. A call without arguments is decoded from JSON null.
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

void SqliteMessageStore::createSchema(Database& db) {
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
                              "  tool_failed INTEGER,\n"
                              "  prompt_tokens INTEGER,\n"
                              "  completion_tokens INTEGER,\n"
                              "  conversation_id TEXT\n"
                              ")\n"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_recent ON messages(seq ASC, id ASC)"));
}

// Serves the queries that fix conversation_id and then walk seq in either direction, such as
// newestPage and the two halves of around().
void SqliteMessageStore::createConversationIndex(Database& db) {
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id, seq ASC)"));
}

// Equal times fall back to the creation time and then the id, so the choice is the same on every
// call. Without any conversation the result is an empty string.
QString SqliteMessageStore::latestConversation(Database& db) {
    SqlStatement st = db.prepare(QStringLiteral(
        "SELECT id FROM conversations ORDER BY updated_at DESC, created_at DESC, id DESC LIMIT 1"));
    return st.step() ? st.text(0) : QString();
}

Json messageRowOf(const ChatMessage& m) {
    Json row = conversation_export::messageJson(m);
    // The list columns hold their JSON as text.
    row["images"] = toUtf8(dumpJsonText(row["images"]));
    // null has to stay null. Dumped as text it would become "null", which readObjectArray refuses
    // as not being an array, and the message would be skipped on reading.
    if (!row["tool_calls"].is_null())
        row["tool_calls"] = toUtf8(dumpJsonText(row["tool_calls"]));
    return row;
}

// Numbers run across all conversations, not per conversation. With 41 as the highest in the table,
// a new message gets 42, while storing the message numbered 17 again leaves it at 17. In an empty
// table IFNULL turns the missing maximum into 0, so the first message gets 1.
const QString& SqliteMessageStore::upsertSql() {
    // A message stored again keeps its place; a new one goes after every other.
    static const QString sql =
        tavi::upsertSql(QStringLiteral("messages"), kColumns, QStringLiteral("seq, conversation_id"),
                        QStringLiteral("COALESCE((SELECT seq FROM messages WHERE id = :id), "
                                       "(SELECT IFNULL(MAX(seq), 0) + 1 FROM messages)), :conversation_id"));
    return sql;
}

void SqliteMessageStore::_upsert(const ChatMessage& message, const QString& conversationId) {
    SqlStatement st = m_db->prepare(upsertSql());
    Json row = messageRowOf(message);
    row["conversation_id"] = toUtf8(conversationId);
    bindRow(st, row);
    st.run();
}

// The latest conversation is looked up once and then remembered. An empty string counts as an
// answer too, so after startNew() or clear() no lookup happens.
const QString& SqliteMessageStore::_open() {
    if (!m_conversation)
        m_conversation = latestConversation(*m_db);
    return *m_conversation;
}

// A new id lives only in m_conversation at first; its row in `conversations` is written by _touch.
// Writers therefore call this before _upsert and _touch and pass the same id to both.
QString SqliteMessageStore::_openForWriting() {
    if (_open().isEmpty())
        m_conversation = newId(QStringLiteral("conv"));
    return *m_conversation;
}

// An id made by _openForWriting whose row was not written is reported as empty as well.
// m_conversation keeps its value either way, so a later append still goes to that id and _touch
// inserts the row again.
QString SqliteMessageStore::conversationId() {
    const QString id = _open();
    if (id.isEmpty())
        return id;
    // Another program may have deleted it since.
    SqlStatement st = m_db->prepare(QStringLiteral("SELECT 1 FROM conversations WHERE id = ?"));
    st.bind(1, id);
    return st.step() ? id : QString();
}

// The id is not checked. Reading an unknown one finds no messages, and the first write creates its
// row through _touch.
void SqliteMessageStore::open(const QString& conversationId) {
    m_conversation = conversationId;
}

void SqliteMessageStore::startNew() {
    // Empty, not unset: with an unset value _open() would go back to the latest conversation.
    m_conversation = QString();
}

// Needs at least one message, because it starts from first(); callers check for that. The earliest
// and latest times are searched for, since the list need not be in time order, and the title comes
// from the first user message that yields one.
void SqliteMessageStore::_touch(const QString& conversationId, const QList<ChatMessage>& messages) {
    std::int64_t first = messages.first().createdAt, last = first;
    QString title;
    for (const ChatMessage& m : messages) {
        first = std::min(first, m.createdAt);
        last = std::max(last, m.createdAt);
        if (title.isEmpty() && m.role == Role::user)
            title = Conversation::titleFrom(m.content);
    }
    {
        // Does nothing when the row exists. A new row starts with the earliest message time in
        // both columns, and the update below then raises updated_at to the latest.
        SqlStatement st = m_db->prepare(
            QStringLiteral("INSERT OR IGNORE INTO conversations (id, title, created_at, updated_at, pinned) "
                           "VALUES (:id, NULL, :at, :at, 0)"));
        bindRow(st, Json{{"id", toUtf8(conversationId)}, {"at", first}});
        st.run();
    }
    // The time never moves backwards: with 500 stored, messages from 300 to 400 leave it at 500. A
    // title that is already set stays; an unset or empty one is filled in.
    SqlStatement st = m_db->prepare(
        QStringLiteral("UPDATE conversations SET updated_at = MAX(IFNULL(updated_at, 0), :at), "
                       "title = CASE WHEN IFNULL(title, '') = '' THEN :title ELSE title END WHERE id = :id"));
    // Without a usable user message the title is bound as NULL, so a later call can still fill it.
    bindRow(st, Json{{"id", toUtf8(conversationId)},
                     {"at", last},
                     {"title", title.isEmpty() ? Json(nullptr) : Json(toUtf8(title))}});
    st.run();
}

// Runs after the writer's transaction, so a failure here costs the index its update but not the
// message. The savepoint undoes a half-applied catch-up, and once m_indexBroken is set this method
// stops trying.
void SqliteMessageStore::_catchUpIndex() {
    if (m_indexBroken)
        return;
    try {
        m_db->savepoint([&] { message_index::catchUp(*m_db); });
    } catch (const DatabaseException& e) {
        // The notes stay: the search catches up or rebuilds the index.
        debugLog(lcConversations,
                 QStringLiteral("聊天记录搜索索引没跟上这次改动，搜索时补上：") + e.message());
        m_indexBroken = true;
    }
}

void SqliteMessageStore::_notify() {
    if (m_changed)
        m_changed();
}

// The caller provides the transaction. Neither the index nor the callback is served here, since
// the outcome is still open; the triggers have noted the row, so a later catch-up includes it.
void SqliteMessageStore::appendWithinTransaction(const ChatMessage& message) {
    const QString conversation = _openForWriting();
    _upsert(message, conversation);
    _touch(conversation, {message});
}

// The messages and the conversation's row are stored in one transaction, and the callback runs
// after it. The check for an empty list also protects _touch. A list with at least one complete
// message brings the index up to date.
void SqliteMessageStore::append(const QList<ChatMessage>& messages) {
    if (messages.isEmpty())
        return;
    m_db->transaction([&] {
        const QString conversation = _openForWriting();
        for (const ChatMessage& m : messages)
            _upsert(m, conversation);
        _touch(conversation, messages);
    });
    // A reply still streaming is stored again every second; its words go into the index once it is whole (a
    // search catches the index up first anyway), not at each of those saves.
    if (!std::all_of(messages.cbegin(), messages.cend(), [](const ChatMessage& m) { return m.incomplete; }))
        _catchUpIndex();
    _notify();
}

namespace {
// Gives nullopt, with a log entry, for a row without an id, with an unknown role or with a broken
// JSON column. Such a row is left out whole, not shown without its pictures or calls.
std::optional<ChatMessage> messageOf(const SqlStatement& row, const MessageColumns& c) {
    const QString id = row.text(c.id);
    const std::optional<Role> role = parseRole(row.text(c.role));
    if (id.isEmpty() || !role) {
        debugLog(lcStorage, QStringLiteral("聊天记录行缺 id 或 role 认不出，已跳过：") + row.rowText());
        return std::nullopt;
    }
    ChatMessage m;
    try {
        m.toolCalls = readToolCalls(row, c.toolCalls);
        m.images = readImages(row, c.images);
    } catch (const FormatError& e) {
        debugLog(lcStorage, QStringLiteral("聊天记录行的 JSON 列坏掉了，整行跳过：") + e.text);
        return std::nullopt;
    }
    m.id = id;
    m.role = *role;
    m.content = row.text(c.content);
    m.createdAt = row.isNull(c.createdAt) ? 0 : row.int64(c.createdAt);
    // NULL stays distinct from empty text in these columns, while a NULL content simply goes
    // through text().
    const auto optional = [&](int column) {
        return row.isNull(column) ? std::nullopt : std::optional<QString>(row.text(column));
    };
    m.reasoning = optional(c.reasoning);
    m.toolCallId = optional(c.toolCallId);
    m.toolName = optional(c.toolName);
    m.origin = parseMessageOrigin(optional(c.origin));
    m.incomplete = !row.isNull(c.incomplete) && row.int64(c.incomplete) != 0;
    // A negative column position reads as not failed, the same test that flag() makes in
    // appendPlainRowLine.
    m.toolFailed = c.toolFailed >= 0 && !row.isNull(c.toolFailed) && row.int64(c.toolFailed) != 0;
    const auto count = [&](int column) {
        return row.isNull(column) ? std::nullopt : std::optional<std::int64_t>(row.int64(column));
    };
    m.promptTokens = count(c.promptTokens);
    m.completionTokens = count(c.completionTokens);
    return m;
}
} // namespace

namespace {
// Ends with a space so that callers can append their WHERE clause directly.
const QString kSelect =
    QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", ")) + QStringLiteral(", seq FROM messages ");

// Expects a statement that is bound but not yet stepped. Queries that want the newest rows read
// them in descending order so that LIMIT cuts off the old end: of numbers 1 to 5 with a limit of 3
// they read 5, 4, 3, and `reversed` returns 3, 4, 5. Rows that messageOf leaves out still count
// towards the limit, so a page can be shorter.
QList<ChatMessage> messagesOf(SqlStatement& st, bool reversed) {
    const MessageColumns columns(st);
    QList<ChatMessage> out;
    while (st.step()) {
        if (auto m = messageOf(st, columns))
            out.append(std::move(*m));
    }
    return reversed ? QList<ChatMessage>(out.rbegin(), out.rend()) : out;
}

// True when the newest page of the conversation and the row after it have numbers that all differ, as the
// store gives them (only other hands can repeat one): the page by number alone is then the page.
bool newestNumbersDiffer(Database& db, const QString& conversation) {
    // One row more than the page, because a tie across its edge decides which row belongs to it.
    // With a page of 3 and numbers 9, 8, 7, 7, the id has to pick between the two sevens.
    static const QString sql =
        QStringLiteral("SELECT seq FROM messages WHERE conversation_id = ? ORDER BY seq DESC LIMIT %1")
            .arg(MessageStore::kRecentLimit + 1);
    SqlStatement st = db.prepare(sql);
    st.bind(1, conversation);
    std::optional<std::int64_t> last;
    while (st.step()) {
        // The rows arrive sorted, so comparing neighbours finds every repeat; the first one is
        // compared with an empty optional, which equals no number. NULL or another type also sends
        // the caller to the order with ids.
        if (!st.isInteger(0) || st.int64(0) == last)
            return false;
        last = st.int64(0);
    }
    return true;
}

// The newest page of a conversation, newest first: by number, and by id where numbers are equal. Without such
// ties it is read in the index's own order; the id's order costs SQLite a sort for every row (a quarter of
// what tavi-cli history --json runs).
SqlStatement newestPage(Database& db, const QString& conversation) {
    static const QString byNumber =
        kSelect + QStringLiteral("WHERE conversation_id = ? ORDER BY seq DESC LIMIT %1")
                      .arg(MessageStore::kRecentLimit);
    static const QString byNumberAndId =
        kSelect + QStringLiteral("WHERE conversation_id = ? ORDER BY seq DESC, id DESC LIMIT %1")
                      .arg(MessageStore::kRecentLimit);
    SqlStatement st = db.prepare(newestNumbersDiffer(db, conversation) ? byNumber : byNumberAndId);
    st.bind(1, conversation);
    return st;
}

// A literal as a view, its length known without looking for its end.
template <std::size_t N>
constexpr QByteArrayView literal(const char (&text)[N]) {
    // The array size counts the terminating zero: "[]" has N = 3 and gives a view of 2 bytes.
    return QByteArrayView(text, qsizetype(N - 1));
}

// Appends the row form of the current row as one line, straight from its columns, when they hold what the
// store writes for an ordinary message: text that is valid UTF-8 (which reads back unchanged), a known role,
// no pictures and no tool calls. Anything else (false, `out` as it was) goes the whole way through messageOf
// and messageRowOf, which decide what the row becomes; the line is the same either way.
bool appendPlainRowLine(QByteArray& out, const SqlStatement& row, const MessageColumns& c) {
    const QByteArrayView role = row.utf8(c.role);
    if (role != literal("user") && role != literal("assistant") && role != literal("tool") &&
        role != literal("system"))
        return false;
    // No pictures: NULL, empty text or an empty list. No tool calls: NULL or empty text.
    if (row.isText(c.images)) {
        const QByteArrayView images = row.utf8(c.images);
        if (!images.isEmpty() && images != literal("[]"))
            return false;
    }
    // A stored "[]" is turned away too: it reads as an empty list, while the line below writes a
    // fixed null for the calls.
    if (row.isText(c.toolCalls) && !row.utf8(c.toolCalls).isEmpty())
        return false;
    const QByteArrayView id = row.utf8(c.id);
    if (id.isEmpty())
        return false;
    // These are views, not copies, so they are good only while the statement stays on this row.
    const auto optional = [&](int column) {
        return row.isNull(column) ? std::optional<QByteArrayView>() : row.utf8(column);
    };
    const QByteArrayView content = row.utf8(c.content);
    const std::optional<QByteArrayView> reasoning = optional(c.reasoning);
    const std::optional<QByteArrayView> toolCallId = optional(c.toolCallId);
    const std::optional<QByteArrayView> toolName = optional(c.toolName);

    // Room for the names and punctuation, three numbers and every text escaped at its longest, made once.
    qsizetype room = 320 + 3 * 24 + jsonStringRoom(id.size()) + jsonStringRoom(content.size());
    // An absent text needs no room of its own; its "null" fits in the fixed part.
    for (const auto& text : {reasoning, toolCallId, toolName})
        room += text ? jsonStringRoom(text->size()) : 0;
    const qsizetype start = out.size();
    // `at` points into this buffer from here on, so `out` must not be resized again until the line
    // is finished or refused.
    out.resize(start + room);
    char* at = out.data() + start;
    const auto put = [&](QByteArrayView bytes) {
        std::memcpy(at, bytes.data(), size_t(bytes.size()));
        at += bytes.size();
    };
    // On failure `at` becomes null and the position is lost. Each caller must therefore return
    // through refuse(), which relies on `start` alone.
    const auto text = [&](QByteArrayView bytes) {
        return (at = writeJsonStringOfUtf8(at, bytes)) != nullptr;
    };
    const auto optionalText = [&](const std::optional<QByteArrayView>& bytes) {
        if (bytes)
            return text(*bytes);
        put(literal("null"));
        return true;
    };
    // 24 characters hold any 64-bit number; the longest, the smallest negative one, takes 20.
    const auto number = [&](std::int64_t n) { at = std::to_chars(at, at + 24, n).ptr; };
    const auto count = [&](int column) {
        if (row.isNull(column))
            put(literal("null"));
        else
            number(row.int64(column));
    };
    const auto flag = [&](int column) {
        put(column >= 0 && !row.isNull(column) && row.int64(column) != 0 ? literal("true")
                                                                         : literal("false"));
    };
    const auto refuse = [&] {
        out.resize(start);
        return false;
    };

    // The names and their order must match what dumpJson(messageRowOf(m)) gives. A field added
    // there has to be added here too, and counted in `room`.
    put(literal(R"({"id":)"));
    if (!text(id))
        return refuse();
    put(literal(R"(,"role":")"));
    // Goes out without escaping, since the check at the top let through only four plain words.
    put(role);
    put(literal(R"(","content":)"));
    if (!text(content))
        return refuse();
    put(literal(R"(,"created_at":)"));
    number(row.isNull(c.createdAt) ? 0 : row.int64(c.createdAt));
    put(literal(R"(,"reasoning":)"));
    if (!optionalText(reasoning))
        return refuse();
    // The pictures are the text "[]" in quotes, because messageRowOf stores that list as text; the
    // calls are a real null.
    put(literal(R"(,"images":"[]","tool_calls":null,"tool_call_id":)"));
    if (!optionalText(toolCallId))
        return refuse();
    put(literal(R"(,"tool_name":)"));
    if (!optionalText(toolName))
        return refuse();
    // Every other value, NULL included, is written as "chat".
    const bool reminder = !row.isNull(c.origin) && row.utf8(c.origin) == literal("reminder");
    put(reminder ? literal(R"(,"origin":"reminder","incomplete":)")
                 : literal(R"(,"origin":"chat","incomplete":)"));
    flag(c.incomplete);
    put(literal(R"(,"tool_failed":)"));
    flag(c.toolFailed);
    put(literal(R"(,"prompt_tokens":)"));
    count(c.promptTokens);
    put(literal(R"(,"completion_tokens":)"));
    count(c.completionTokens);
    put(literal("}\n"));
    // Gives back the room that was not used; `at` stands just behind the newline.
    out.resize(at - out.constData());
    return true;
}
} // namespace

QList<ChatMessage> SqliteMessageStore::recent() {
    const QString conversation = _open();
    if (conversation.isEmpty())
        return {};
    QList<ChatMessage> page;
    // The look at the numbers and the page read the same rows.
    m_db->savepoint([&] {
        SqlStatement st = newestPage(*m_db, conversation);
        page = messagesOf(st, true);
    });
    return page;
}

QByteArray SqliteMessageStore::recentRowLines() {
    const QString conversation = _open();
    if (conversation.isEmpty())
        return {};
    // Read newest first, written oldest first.
    QByteArray newestFirst;
    newestFirst.reserve(128 * 1024); // room for 200 ordinary rows; pages are only touched as they fill
    // The end offset of each line written. A row that was left out adds none, so neighbouring
    // entries always enclose exactly one line.
    QList<qsizetype> ends;
    m_db->savepoint([&] {
        SqlStatement st = newestPage(*m_db, conversation);
        const MessageColumns columns(st);
        while (st.step()) {
            // A refusal leaves the buffer as it was, so the long way appends at the same place.
            if (!appendPlainRowLine(newestFirst, st, columns)) {
                const std::optional<ChatMessage> m = messageOf(st, columns);
                if (!m)
                    continue;
                newestFirst += dumpJson(messageRowOf(*m));
                newestFirst += '\n';
            }
            ends.append(newestFirst.size());
        }
    });
    QByteArray lines;
    lines.reserve(newestFirst.size());
    // Copies the lines from last to first. With ends at 40, 100 and 130 the slices are 100 to 130,
    // 40 to 100 and 0 to 40.
    for (qsizetype i = ends.size(); i-- > 0;) {
        const qsizetype begin = i == 0 ? 0 : ends[i - 1];
        lines.append(newestFirst.constData() + begin, ends[i] - begin);
    }
    return lines;
}

// Returns up to `before` messages ahead of the given one, the message itself and up to `after`
// behind it, oldest first. An id that is unknown or belongs to another conversation gives the
// recent page instead.
QList<ChatMessage> SqliteMessageStore::around(const QString& id, int before, int after) {
    const QString conversation = _open();
    std::optional<std::int64_t> seq;
    {
        SqlStatement st =
            m_db->prepare(QStringLiteral("SELECT seq FROM messages WHERE id = ? AND conversation_id = ?"));
        st.bind(1, id);
        st.bind(2, conversation);
        if (st.step())
            seq = st.int64(0);
    }
    if (!seq)
        return recent();
    QList<ChatMessage> window;
    m_db->savepoint([&] {
        SqlStatement earlier = m_db->prepare(
            kSelect + QStringLiteral("WHERE conversation_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3"));
        earlier.bind(1, conversation);
        earlier.bind(2, *seq);
        // Negative counts are treated as 0; SQLite would read a negative LIMIT as no limit.
        earlier.bind(3, std::int64_t(std::max(0, before)));
        window = messagesOf(earlier, true);
        SqlStatement later = m_db->prepare(
            kSelect + QStringLiteral("WHERE conversation_id = ?1 AND seq >= ?2 ORDER BY seq ASC LIMIT ?3"));
        later.bind(1, conversation);
        later.bind(2, *seq);
        // One more than asked, because this half starts with the message itself. Around number 15,
        // with 2 before and 2 after, the first query gives 13 and 14 and this one 15, 16 and 17.
        later.bind(3, std::int64_t(std::max(0, after) + 1));
        window += messagesOf(later, false);
    });
    return window;
}

// An unknown message and one without a conversation give the same result, nullopt.
std::optional<QString> SqliteMessageStore::conversationOf(const QString& messageId) {
    SqlStatement st = m_db->prepare(QStringLiteral("SELECT conversation_id FROM messages WHERE id = ?"));
    st.bind(1, messageId);
    if (!st.step() || st.isNull(0))
        return std::nullopt;
    return st.text(0);
}

QList<ChatMessage> SqliteMessageStore::allOf(const QString& conversationId) {
    SqlStatement st =
        m_db->prepare(kSelect + QStringLiteral("WHERE conversation_id = ? ORDER BY seq ASC, id ASC"));
    st.bind(1, conversationId);
    return messagesOf(st, false);
}

// Leaves m_conversation alone, so the open conversation stays open. The messages are taken by
// value because some may get new ids.
QString SqliteMessageStore::insertConversation(const QString& title, std::int64_t createdAt, bool pinned,
                                               QList<ChatMessage> messages) {
    const QString conversation = newId(QStringLiteral("conv"));
    m_db->transaction([&] {
        {
            // The row is written before the messages so that _touch finds it and keeps the title
            // and pin given here. An empty title goes in as NULL, which lets _touch derive one.
            SqlStatement st = m_db->prepare(
                QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at, pinned) "
                               "VALUES (:id, :title, :created, :created, :pinned)"));
            bindRow(st, Json{{"id", toUtf8(conversation)},
                             {"title", title.isEmpty() ? Json(nullptr) : Json(toUtf8(title))},
                             {"created", createdAt},
                             {"pinned", pinned ? 1 : 0}});
            st.run();
        }
        SqlStatement taken = m_db->prepare(QStringLiteral("SELECT 1 FROM messages WHERE id = ?"));
        for (ChatMessage& m : messages) {
            taken.bind(1, m.id);
            // An id already in the table would make _upsert overwrite that message, perhaps in
            // another conversation. Each message is stored before the next is checked, so a repeat
            // within the list is caught too: of "a", "a" the second gets a new id.
            const bool clash = m.id.isEmpty() || taken.step();
            taken.run(); // rewound for the next id
            if (clash)
                m.id = newId(QStringLiteral("m"));
            _upsert(m, conversation);
        }
        if (!messages.isEmpty())
            _touch(conversation, messages);
    });
    _catchUpIndex();
    _notify();
    return conversation;
}

// Removes just the message; the conversation's row stays, even when this was its last message.
void SqliteMessageStore::remove(const QString& id) {
    SqlStatement st = m_db->prepare(QStringLiteral("DELETE FROM messages WHERE id = ?"));
    st.bind(1, id);
    st.run();
    _catchUpIndex();
}

void SqliteMessageStore::_removeTail(const QString& id, bool inclusive) {
    // Without a row of that id in the open conversation the sub-select is NULL and the comparison removes
    // nothing.
    SqlStatement st = m_db->prepare(
        inclusive ? QStringLiteral("DELETE FROM messages WHERE conversation_id = ?2 AND seq >= "
                                   "(SELECT seq FROM messages WHERE id = ?1 AND conversation_id = ?2)")
                  : QStringLiteral("DELETE FROM messages WHERE conversation_id = ?2 AND seq > "
                                   "(SELECT seq FROM messages WHERE id = ?1 AND conversation_id = ?2)"));
    // The SQL uses ?2 twice, but as a numbered parameter it is bound once.
    st.bind(1, id);
    st.bind(2, _open());
    st.run();
}

void SqliteMessageStore::removeAfter(const QString& id) {
    m_db->transaction([&] { _removeTail(id, false); });
    _catchUpIndex();
    _notify();
}

void SqliteMessageStore::replaceFrom(const QString& id, const QList<ChatMessage>& with) {
    // The tail goes first, so the replacements are numbered after what is left. If 5, 6 and 7 are
    // the highest numbers in the table and 6 is replaced, 6 and 7 disappear and the new messages
    // start at 6 again. An unknown id removes nothing, and the messages are simply appended.
    m_db->transaction([&] {
        _removeTail(id, true);
        const QString conversation = _openForWriting();
        for (const ChatMessage& m : with)
            _upsert(m, conversation);
        if (!with.isEmpty())
            _touch(conversation, with);
    });
    _catchUpIndex();
    _notify();
}

void SqliteMessageStore::clear() {
    // The open conversation goes with its messages; the next message starts a new one.
    const QString conversation = _open();
    if (!conversation.isEmpty()) {
        // Messages and conversation row go in one transaction, so neither is left without the
        // other.
        m_db->transaction([&] {
            SqlStatement messages =
                m_db->prepare(QStringLiteral("DELETE FROM messages WHERE conversation_id = ?"));
            messages.bind(1, conversation);
            messages.run();
            SqlStatement row = m_db->prepare(QStringLiteral("DELETE FROM conversations WHERE id = ?"));
            row.bind(1, conversation);
            row.run();
        });
    }
    // Set to empty, not unset, or _open() would switch to the most recent of the remaining
    // conversations.
    m_conversation = QString();
    _catchUpIndex();
    _notify();
}

} // namespace tavi
