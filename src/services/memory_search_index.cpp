#include "services/memory_search_index.h"

#include "core/util/log.h"
#include "services/database.h"

#include <algorithm>
#include <vector>

namespace tavi::memory_index {

namespace {

constexpr char32_t kBreak = 0;

// The character as the index stores it, or kBreak for blanks and control characters.
char32_t indexed(char32_t c) {
    if (c <= 0x20 || c == 0x7F)
        return kBreak;
    if (c >= 0x80)
        return c;
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return c;
    // Punctuation would split tokens: the private-use area keeps it one character. A row that holds the
    // private-use character itself becomes an extra candidate, never a wrong result.
    return 0xE000 + c;
}

QString gram(char32_t a, char32_t b = kBreak) {
    const char32_t pair[2] = {a, b};
    return QString::fromUcs4(pair, b == kBreak ? 1 : 2);
}

std::vector<char32_t> indexedCharacters(const QString& text) {
    std::vector<char32_t> out;
    const QList<uint> ucs = text.toUcs4();
    out.reserve(size_t(ucs.size()));
    for (uint c : ucs)
        out.push_back(indexed(char32_t(c)));
    return out;
}

// Every single character and every pair of neighbours that the index holds for `text`.
void addDocumentGrams(const QString& text, std::vector<QString>& out) {
    const std::vector<char32_t> chars = indexedCharacters(text);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == kBreak)
            continue;
        out.push_back(gram(chars[i]));
        if (i + 1 < chars.size() && chars[i + 1] != kBreak)
            out.push_back(gram(chars[i], chars[i + 1]));
    }
}

// The grams a row containing `text` must have: every pair, and the characters that are in no pair.
QStringList requiredGrams(const QString& text) {
    // Bound as UTF-8 like the LIKE patterns, so a lone surrogate turns into the same character in both.
    const std::vector<char32_t> chars = indexedCharacters(QString::fromUtf8(text.toUtf8()));
    QStringList grams;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == kBreak)
            continue;
        const bool pairedBefore = i > 0 && chars[i - 1] != kBreak;
        const bool pairedAfter = i + 1 < chars.size() && chars[i + 1] != kBreak;
        if (pairedAfter)
            grams << gram(chars[i], chars[i + 1]);
        else if (!pairedBefore)
            grams << gram(chars[i]);
    }
    grams.sort();
    grams.removeDuplicates();
    return grams;
}

bool contains(const QStringList& all, const QStringList& part) {
    return std::all_of(part.cbegin(), part.cend(), [&](const QString& g) { return all.contains(g); });
}

const char* const kTriggers[] = {"memories_fts_before_insert", "memories_fts_after_insert",
                                 "memories_fts_after_update", "memories_fts_after_delete"};

void rebuild(Database& db) {
    db.execute(QStringLiteral("INSERT INTO memories_fts(memories_fts) VALUES ('delete-all')"));
    db.execute(QStringLiteral("DELETE FROM memories_fts_pending"));
    // Every column by name: a file from an early build may lack some, which then index as empty text.
    SqlStatement rows = db.prepare(QStringLiteral("SELECT rowid AS tavi_row, * FROM memories"));
    SqlStatement insert =
        db.prepare(QStringLiteral("INSERT INTO memories_fts (rowid, grams) VALUES (:row, :grams)"));
    const int row = rows.columnIndex("tavi_row"), content = rows.findColumn("content"),
              subject = rows.findColumn("subject"), tags = rows.findColumn("tags");
    const auto text = [&](int column) { return column < 0 ? QString() : rows.text(column); };
    while (rows.step()) {
        insert.bind(insert.parameterIndex(":row"), rows.int64(row));
        insert.bind(insert.parameterIndex(":grams"),
                    documentTokens(text(content), text(subject), text(tags)));
        insert.run();
    }
}

} // namespace

QString documentTokens(const QString& content, const QString& subject, const QString& tags) {
    std::vector<QString> grams;
    grams.reserve(size_t(2 * (content.size() + subject.size() + tags.size())));
    addDocumentGrams(content, grams);
    addDocumentGrams(subject, grams);
    addDocumentGrams(tags, grams);
    // Sorted and unique, so the same row always gives the same text: removing a row from an index that keeps
    // no text means handing it exactly the tokens it was given.
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    QString out;
    for (const QString& g : grams) {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += g;
    }
    return out;
}

std::optional<QString> matchQuery(const QStringList& texts) {
    QList<QStringList> clauses;
    for (const QString& text : texts) {
        QStringList grams = requiredGrams(text);
        if (grams.isEmpty())
            return std::nullopt;
        clauses << grams;
    }
    // A clause that asks for everything another one asks for and more adds no row to the OR.
    QStringList parts;
    for (qsizetype i = 0; i < clauses.size(); ++i) {
        bool implied = false;
        for (qsizetype j = 0; j < clauses.size() && !implied; ++j) {
            if (j != i && contains(clauses[i], clauses[j]) &&
                (clauses[i].size() > clauses[j].size() || j < i))
                implied = true;
        }
        if (implied)
            continue;
        QStringList quoted;
        for (const QString& g : std::as_const(clauses[i]))
            quoted << QLatin1Char('"') + g + QLatin1Char('"'); // a gram never holds a double quote
        parts << QLatin1Char('(') + quoted.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(" OR "));
}

void createSchema(Database& db) {
    db.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5("
                              "grams, content='', columnsize=0, detail=none, tokenize='ascii')"));
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS memories_fts_pending (\n"
                              "  row INTEGER PRIMARY KEY,\n"
                              "  indexed INTEGER,\n"
                              "  content,\n"
                              "  subject,\n"
                              "  tags\n"
                              ")\n"));
    // The first note of a row keeps the text the index holds for it (indexed = 1), or says it holds none.
    // The before-insert note covers INSERT OR REPLACE, whose delete fires no trigger unless recursive
    // triggers are on.
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_before_insert BEFORE INSERT ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending\n"
        "    SELECT rowid, 1, content, subject, tags FROM memories WHERE id = new.id OR rowid = new.rowid;\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_after_insert AFTER INSERT ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending (row, indexed) VALUES (new.rowid, 0);\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_after_update AFTER UPDATE ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending\n"
        "    VALUES (old.rowid, 1, old.content, old.subject, old.tags);\n"
        "  INSERT OR IGNORE INTO memories_fts_pending (row, indexed) VALUES (new.rowid, 0);\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_after_delete AFTER DELETE ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending\n"
        "    VALUES (old.rowid, 1, old.content, old.subject, old.tags);\n"
        "END"));
}

void recreate(Database& db) {
    for (const char* trigger : kTriggers)
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(trigger));
    db.execute(QStringLiteral("DROP TABLE IF EXISTS memories_fts_pending"));
    db.execute(QStringLiteral("DROP TABLE IF EXISTS memories_fts"));
    createSchema(db);
    rebuild(db);
}

bool install(Database& db) {
    try {
        db.savepoint([&] { recreate(db); });
        return true;
    } catch (const DatabaseException& e) {
        debugLog(lcMemory, QStringLiteral("建不了记忆搜索索引，记忆搜索改为逐行查找：") + e.message());
        return false;
    }
}

bool isComplete(Database& db) {
    SqlStatement st = db.prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('memories_fts', "
        "'memories_fts_pending')) OR (type = 'trigger' AND tbl_name = 'memories' AND name IN "
        "('memories_fts_before_insert', 'memories_fts_after_insert', 'memories_fts_after_update', "
        "'memories_fts_after_delete'))"));
    return st.step() && st.int64(0) == 2 + qsizetype(std::size(kTriggers));
}

void catchUp(Database& db) {
    {
        SqlStatement any = db.prepare(QStringLiteral("SELECT 1 FROM memories_fts_pending LIMIT 1"));
        if (!any.step())
            return;
    }
    db.savepoint([&] {
        SqlStatement removed = db.prepare(
            QStringLiteral("SELECT row, content, subject, tags FROM memories_fts_pending WHERE indexed = 1"));
        SqlStatement remove = db.prepare(QStringLiteral(
            "INSERT INTO memories_fts (memories_fts, rowid, grams) VALUES ('delete', :row, :grams)"));
        const int row = removed.columnIndex("row"), content = removed.columnIndex("content"),
                  subject = removed.columnIndex("subject"), tags = removed.columnIndex("tags");
        while (removed.step()) {
            remove.bind(remove.parameterIndex(":row"), removed.int64(row));
            remove.bind(remove.parameterIndex(":grams"),
                        documentTokens(removed.text(content), removed.text(subject), removed.text(tags)));
            remove.run();
        }

        SqlStatement current = db.prepare(QStringLiteral(
            "SELECT m.rowid AS row, m.content AS content, m.subject AS subject, m.tags AS tags "
            "FROM memories_fts_pending p JOIN memories m ON m.rowid = p.row"));
        SqlStatement insert =
            db.prepare(QStringLiteral("INSERT INTO memories_fts (rowid, grams) VALUES (:row, :grams)"));
        const int crow = current.columnIndex("row"), ccontent = current.columnIndex("content"),
                  csubject = current.columnIndex("subject"), ctags = current.columnIndex("tags");
        while (current.step()) {
            insert.bind(insert.parameterIndex(":row"), current.int64(crow));
            insert.bind(insert.parameterIndex(":grams"),
                        documentTokens(current.text(ccontent), current.text(csubject), current.text(ctags)));
            insert.run();
        }
        db.execute(QStringLiteral("DELETE FROM memories_fts_pending"));
    });
}

} // namespace tavi::memory_index
