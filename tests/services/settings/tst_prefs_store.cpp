/*
 * Tests the preferences file, and the Preferences view that adds a key prefix, against real files
 * in temporary directories. A test seeds shared_preferences.json or leaves it out, opens a
 * PreferencesFile on the directory and, in some cases, loads Preferences on top; changes go in
 * through either layer. The bytes on disk are then compared with the expected JSON text, so key
 * order and number format are part of what is checked. Opening, loading and changing hand back
 * tasks, which runTask drives to their result before the next line runs.
 */
#include "services/settings/prefs_store.h"
#include "support/test_env.h"

#include "support/run_task.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {
// A file that cannot be opened gives a marker instead of empty bytes, so a failed comparison tells
// a missing file from an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // QVERIFY returns from this helper alone: the failure is recorded, but the calling test
    // carries on with its next line.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The bytes may sit in a buffer until f is destroyed at the closing brace, which is before a
    // caller can open the store.
    f.write(bytes);
}
// `depth` arrays one inside the other, around `inner`.
QByteArray nested(int depth, const QByteArray& inner = {}) {
    // With depth 2 and inner "x" this gives [[x]]; with no inner text the innermost array is
    // empty, as in [[]].
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}
} // namespace

class TestPrefsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsEmptyAndWritesOnlyOnChange() {
        QTemporaryDir dir;
        auto store = tavi::test::runTask(PreferencesFile::open(dir.path()));
        const QString file = dir.filePath(QStringLiteral("shared_preferences.json"));
        QVERIFY(!QFile::exists(file));
        QVERIFY(tavi::test::runTask(store->allEntries()).empty());

        // This layer takes the type as a word and the key in full, prefix included, exactly as it
        // appears in the file.
        QVERIFY(tavi::test::runTask(store->setValue(QStringLiteral("Double"),
                                                    QStringLiteral("tavi.settings.temperature"), Json(1.0))));
        // The whole-numbered double has to come out as 1.0, not 1, so that the file still shows it
        // as a floating-point value.
        QCOMPARE(readFile(file), QByteArray(R"({"tavi.settings.temperature":1.0})"));
    }

    // The second column is the dump of the values in memory, not of the file. In the first row the
    // blank after the bracket is therefore gone, while the unprefixed key and the order of the
    // keys remain.
    void openingFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expectedValues");
        QTest::addColumn<bool>("logged");
        QTest::newRow("object") << QByteArray(R"({"tavi.a":"x","other":true,"tavi.b":[ "1","2"]})")
                                << QByteArray(R"({"tavi.a":"x","other":true,"tavi.b":["1","2"]})") << false;
        // Not what this program writes: as unusable as a broken file, and said so.
        QTest::newRow("array") << QByteArray("[1,2]") << QByteArray("{}") << true;
        QTest::newRow("damaged") << QByteArray(R"({"tavi.a": "x",)") << QByteArray("{}") << true;
        // The JSON structure is sound here; the byte 0xff, which cannot occur in UTF-8, is what
        // makes the file unusable.
        QTest::newRow("invalid utf-8") << QByteArray("{\"tavi.a\": \"\xff\"}") << QByteArray("{}") << true;
        // Valid JSON that copying would recurse through once per level: read as unusable before that.
        QTest::newRow("100,000 nested arrays") << nested(100000) << QByteArray("{}") << true;
        QTest::newRow("100,000 nested arrays under a key")
            << "{\"tavi.a\":" + nested(100000) + "}" << QByteArray("{}") << true;
        // The object around the value counts as a level too: 1 + 64 = 65 is refused here, while 1
        // + 63 = 64 passes in the next row.
        QTest::newRow("value nested one past the limit")
            << "{\"tavi.a\":" + nested(64) + "}" << QByteArray("{}") << true;
        // The innermost string holds brackets and an escaped quote, and tavi.b holds four opening
        // brackets. A depth count that looked inside strings, or took the escaped quote for the
        // end of one, would go wrong on them.
        QTest::newRow("value nested to the limit, brackets in strings")
            << "{\"tavi.a\":" + nested(63, "\"]\\\"[{\"") + ",\"tavi.b\":\"[[[[\"}"
            << "{\"tavi.a\":" + nested(63, "\"]\\\"[{\"") + ",\"tavi.b\":\"[[[[\"}" << false;
    }
    void openingFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expectedValues);
        QFETCH(bool, logged);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("shared_preferences.json"));
        writeFile(file, content);
        // The capture has to exist before the file is opened, because the complaint is logged
        // during opening.
        test::LogCapture log;
        auto store = tavi::test::runTask(PreferencesFile::open(dir.path()));
        QCOMPARE(dumpJson(store->values()), expectedValues);
        // Comparing with the flag checks both directions: a sound file must not produce the line
        // either. The text stops at the dash, so the reason that follows it is left open.
        QCOMPARE(log.contains(QStringLiteral("设置文件读不出来，当空的用：") + file + QStringLiteral(" — ")),
                 logged);
        QCOMPARE(readFile(file), content); // opening never touches the file
    }

    void damagedFileIsKeptAsideBeforeTheFirstChange_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("broken JSON") << QByteArray("{oops");
        QTest::newRow("not an object") << QByteArray("[\"tavi.settings.provider_id\"]");
        QTest::newRow("nested too deep") << "{\"tavi.settings.provider_id\":" + nested(100000) + "}";
    }
    void damagedFileIsKeptAsideBeforeTheFirstChange() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("shared_preferences.json"));
        writeFile(file, content);
        auto store = tavi::test::runTask(PreferencesFile::open(dir.path()));
        // Opening succeeds on a damaged file; the damage is remembered in the store and acted on
        // at the first change.
        QVERIFY(store->damage());
        // Started after opening, so the complaint about reading is not in it and the line checked
        // below comes from the change itself.
        test::LogCapture log;
        QVERIFY(tavi::test::runTask(store->setValue(
            QStringLiteral("String"), QStringLiteral("tavi.settings.provider_id"), Json("openai"))));
        QCOMPARE(readFile(file), QByteArray(R"({"tavi.settings.provider_id":"openai"})"));
        // The old content is still there for the user, under a dated name.
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("shared_preferences.json.bad-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^shared_preferences\\.json\\.bad-\\d{8}-\\d{6}$"))
                     .match(aside.first())
                     .hasMatch(),
                 qPrintable(aside.first()));
        // The path the store reports must be the file found on disk, and its content must be the
        // damaged bytes unaltered.
        QCOMPARE(store->keptAside(), dir.filePath(aside.first()));
        QCOMPARE(readFile(store->keptAside()), content);
        QVERIFY(log.contains(QStringLiteral("读不出来的设置文件另存为：") + store->keptAside()));
        // Only once: later changes simply rewrite the new file.
        QVERIFY(tavi::test::runTask(store->setValue(
            QStringLiteral("Bool"), QStringLiteral("tavi.settings.stream_reasoning"), Json(false))));
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("shared_preferences.json.bad-*")}).size(), 1);
    }

    void unprefixedEntriesAreKeptButNotOffered() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("shared_preferences.json"));
        writeFile(file, R"({"legacy":1,"tavi.settings.model.openai":"gpt"})");
        auto store = tavi::test::runTask(PreferencesFile::open(dir.path()));
        auto prefs = tavi::test::runTask(Preferences::load(store));
        // Keys go through Preferences without the leading "tavi.", so this reads the entry
        // tavi.settings.model.openai.
        QCOMPARE(prefs->getString(QStringLiteral("settings.model.openai")),
                 std::optional<QString>(u"gpt"_qs));
        QVERIFY(!prefs->getString(QStringLiteral("legacy")));
        tavi::test::runTask(prefs->setBool(QStringLiteral("settings.stream_reasoning"), false));
        // Rewriting the file carries the unprefixed entry along in its old place and puts the new
        // key at the end.
        QCOMPARE(
            readFile(file),
            QByteArray(
                R"({"legacy":1,"tavi.settings.model.openai":"gpt","tavi.settings.stream_reasoning":false})"));
    }

    void replacingKeepsPlace() {
        QTemporaryDir dir;
        auto store = tavi::test::runTask(PreferencesFile::open(dir.path()));
        auto prefs = tavi::test::runTask(Preferences::load(store));
        tavi::test::runTask(prefs->setString(QStringLiteral("a"), QStringLiteral("1")));
        tavi::test::runTask(prefs->setString(QStringLiteral("b"), QStringLiteral("2")));
        tavi::test::runTask(prefs->setString(QStringLiteral("a"), QStringLiteral("3")));
        // Setting "a" again changes its value where it stands. Removing and adding it would have
        // put tavi.a after tavi.b.
        QCOMPARE(readFile(store->file()), QByteArray(R"({"tavi.a":"3","tavi.b":"2"})"));
        QCOMPARE(prefs->getString(QStringLiteral("a")), std::optional<QString>(u"3"_qs));
    }

    void quickSuccessiveChangesEndWithLatestMap() {
        QTemporaryDir dir;
        auto store = tavi::test::runTask(PreferencesFile::open(dir.path()));
        auto prefs = tavi::test::runTask(Preferences::load(store));
        // Started together, awaited afterwards: the file must still end with every change.
        auto t1 = prefs->setString(QStringLiteral("x"), QStringLiteral("1"));
        auto t2 = prefs->setDouble(QStringLiteral("y"), 2.5);
        // Key x is set twice, so a late write of the first map would show as "1" in the file.
        auto t3 = prefs->setString(QStringLiteral("x"), QStringLiteral("4"));
        tavi::test::runTask(std::move(t1));
        tavi::test::runTask(std::move(t2));
        tavi::test::runTask(std::move(t3));
        QCOMPARE(readFile(store->file()), QByteArray(R"({"tavi.x":"4","tavi.y":2.5})"));
    }

    void unwritableDirectoryKeepsValueInMemory() {
        QTemporaryDir dir;
        // A file where the directory should be: even root cannot create the preferences file inside it.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        writeFile(blocked, "x");
        // Opening does not fail on such a path; the trouble appears with the first write.
        auto store = tavi::test::runTask(PreferencesFile::open(blocked));
        auto prefs = tavi::test::runTask(Preferences::load(store));
        test::LogCapture log;
        // A failed write is reported as false and not as an exception, and the value set stays
        // readable below.
        QVERIFY(!tavi::test::runTask(prefs->setDouble(QStringLiteral("settings.temperature"), 1.2)));
        QVERIFY(log.contains(QStringLiteral("设置写不进去：") + store->file() + QStringLiteral(" — ")));
        QCOMPARE(prefs->getDouble(QStringLiteral("settings.temperature")), std::optional<double>(1.2));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPrefsStore)
#include "tst_prefs_store.moc"
