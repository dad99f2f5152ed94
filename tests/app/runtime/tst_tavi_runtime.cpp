/*
 * Checks what the runtime hands to the rest of the app: the persona, the cached API key, new
 * sessions with their tools, and the skills. Fixture wires a real runtime to stores in a temporary
 * folder, while the key backend and the browser driver are fakes that can be held up or made to
 * fail. Asynchronous calls are started first, then let go by the test, and runTask() waits for
 * their result. That makes it possible to look at the state in between, such as a session made
 * before the browser look-up has ended.
 */
#include "app/runtime/tavi_runtime.h"
#include "services/storage/db_schema.h"

#include "core/browser/browser_exception.h"
#include "core/util/waiters.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <QCoroSignal>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// Adds a counter and a gate to the in-memory key backend, so a test can see whether the store was
// asked and can stop a read half-way.
class CountingKeyBackend : public InMemorySecureKeyBackend {
public:
    int reads = 0;
    bool held = false; // reads wait until release()
    // The read is counted before it waits, so one that is still held up shows in reads already.
    // The value is fetched after the gate and reflects the store at that moment.
    QCoro::Task<std::optional<QString>> read(QString name) override {
        ++reads;
        if (held)
            co_await m_gate.wait();
        co_return co_await InMemorySecureKeyBackend::read(name);
    }
    // The flag goes down before the waiters wake, so a read that starts from now on passes
    // straight through instead of waiting for a second release.
    void release() {
        held = false;
        m_gate.wakeAll();
    }

private:
    Waiters m_gate;
};

// A driver whose look-up finishes when the test says so; it never starts anything.
class FakeBrowser : public QObject, public BrowserDriver {
    Q_OBJECT
public:
    int lookUps = 0;
    int warmUps = 0;
    bool found = true;
    bool failLookUp = false;
    // Remembers that finish() was called, since a signal is not kept for later: a prepare() that
    // starts afterwards would otherwise wait for good.
    bool released = false;
    bool available = false;

    // Ends in one of three ways: true with a browser found, false with none, or an exception. The
    // exception leaves before available is set, so after a failed look-up the driver stays
    // unavailable even with found true.
    QCoro::Task<bool> prepare() override {
        ++lookUps;
        if (!released)
            co_await qCoro(this, &FakeBrowser::release);
        if (failLookUp)
            throw BrowserException(QStringLiteral("注册表读不了"));
        available = found;
        co_return found;
    }
    bool isAvailable() const override { return available; }
    QCoro::Task<> warmUp() override {
        ++warmUps;
        co_return;
    }
    bool isReady() const override { return false; }
    std::optional<QString> unavailableReason() const override { return std::nullopt; }
    BrowserState state() const override { return BrowserState::closed; }
    void setStateWatcher(std::function<void()>) override {}
    QCoro::Task<> open(QString) override { co_return; }
    QCoro::Task<BrowserSnapshot> snapshot() override { co_return BrowserSnapshot{}; }
    QCoro::Task<> click(QString) override { co_return; }
    QCoro::Task<> type(QString, QString) override { co_return; }
    QCoro::Task<> scroll(ScrollDirection) override { co_return; }
    QCoro::Task<QByteArray> screenshot() override { co_return QByteArray(); }
    QCoro::Task<> back() override { co_return; }
    QCoro::Task<> close() override { co_return; }

    // Sets the flag first and then wakes the prepare() that is already waiting, so both an early
    // and a late look-up get through.
    void finish() {
        released = true;
        Q_EMIT release();
    }
Q_SIGNALS:
    void release();
};

// The order of the members matters: keys must exist before secure is built on it, and dir comes
// first so that it is destroyed last, after the runtime and the settings that use files in it.
// Tests keep their own hold on keys and browser to steer them while the runtime is using them.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<CountingKeyBackend> keys = std::make_shared<CountingKeyBackend>();
    std::shared_ptr<SecureStore> secure = std::make_shared<SecureStore>(keys);
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<TaviRuntime> runtime;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();

    // The three stores share one database, and the preferences file and the skill loader work in
    // the same temporary folder. No persona, key or skill is loaded here; tests that need one ask
    // for it.
    Fixture() {
        auto storage = tavi::test::runTask(PreferencesFile::open(dir.path()));
        settings = tavi::test::runTask(SettingsStore::open(storage));
        auto db = Database::open(dir.filePath(QStringLiteral("tavi.db")), DbSchema::openOptions());
        runtime = std::make_shared<TaviRuntime>(
            browser, std::make_shared<SqliteMemoryStore>(db), std::make_shared<SqliteMessageStore>(db),
            std::make_shared<SqliteReminderStore>(db), secure, settings,
            std::make_shared<SkillLoader>(SkillLoader::forApp(dir.path())));
    }
};

} // namespace

class TestTaviRuntime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void personaOverride_data() {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("persona");
        // Before a persona is loaded the session speaks as the one fallback persona.
        QTest::newRow("none") << "" << TaviRuntime::kFallbackPersona;
        // Trimming leaves nothing of these blanks, so they count as no override rather than as an
        // empty persona.
        QTest::newRow("blanks ignored") << " \n\t " << TaviRuntime::kFallbackPersona;
        QTest::newRow("trimmed override") << "  你是小塘。\n"
                                          << "你是小塘。";
    }
    void personaOverride() {
        QFETCH(QString, override);
        QFETCH(QString, persona);
        Fixture f;
        tavi::test::runTask(f.settings->setPersonaOverride(override));
        QCOMPARE(f.runtime->persona(), persona);
    }

    void keyCacheFollowsTheProvider() {
        Fixture f;
        tavi::test::runTask(f.secure->writeApiKey(QStringLiteral("sk-deep"), QStringLiteral("deepseek")));
        tavi::test::runTask(f.secure->writeApiKey(QStringLiteral("sk-zhipu"), QStringLiteral("zhipu")));
        tavi::test::runTask(f.settings->setProviderId(QStringLiteral("deepseek")));
        // Starts the count afresh, so that whatever the set-up above did to the backend is left
        // out of it.
        f.keys->reads = 0;

        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()),
                 std::optional<QString>(QStringLiteral("sk-deep")));
        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()),
                 std::optional<QString>(QStringLiteral("sk-deep")));
        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()),
                 std::optional<QString>(QStringLiteral("sk-deep")));
        // Has to be above zero, as the first key can come from nowhere but the store. Going to the
        // other provider below must raise it further, since that key has not been read yet.
        const int afterFirst = f.keys->reads;
        QVERIFY(afterFirst > 0);

        // The runtime is not told to drop its key here. It has to notice by itself that the
        // provider changed, or it would hand the old provider's key to the new one.
        tavi::test::runTask(f.settings->setProviderId(QStringLiteral("zhipu")));
        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()),
                 std::optional<QString>(QStringLiteral("sk-zhipu")));
        tavi::test::runTask(f.settings->setProviderId(QStringLiteral("deepseek")));
        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()),
                 std::optional<QString>(QStringLiteral("sk-deep")));
        QVERIFY(f.keys->reads > afterFirst);

        // Cleared through the key store: the cache is dropped and the next load finds nothing.
        tavi::test::runTask(f.secure->clearApiKey(QStringLiteral("deepseek")));
        f.runtime->dropCachedApiKey();
        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()), std::nullopt);
    }

    void keyReadOutlivesTheRuntime() {
        // The app closes while the key store is still answering: the read ends after the runtime is gone,
        // hands its key to whoever still waits, and writes into nothing of the runtime.
        Fixture f;
        tavi::test::runTask(f.secure->writeApiKey(QStringLiteral("sk-deep"), QStringLiteral("deepseek")));
        tavi::test::runTask(f.settings->setProviderId(QStringLiteral("deepseek")));
        f.keys->held = true;
        auto read = f.runtime->loadApiKey();
        // The unfinished read must not own the runtime. If it did, the reset below would leave the
        // object alive and gone would not expire.
        std::weak_ptr<TaviRuntime> gone = f.runtime;
        f.runtime.reset();
        QVERIFY(gone.expired());
        f.keys->release();
        // The waiting caller still gets the key, so the read must carry what it needs itself
        // instead of reaching back into the runtime.
        QCOMPARE(tavi::test::runTask(std::move(read)), std::optional<QString>(QStringLiteral("sk-deep")));
    }

    void keyStoreFailureReachesTheCallerAndCachesNothing() {
        Fixture f;
        tavi::test::runTask(f.secure->writeApiKey(QStringLiteral("sk-deep"), QStringLiteral("deepseek")));
        tavi::test::runTask(f.settings->setProviderId(QStringLiteral("deepseek")));
        f.keys->failure = QStringLiteral("钥匙串锁着");
        // A locked store must come out as an exception. Turned into an empty result, it would look
        // the same as a provider without a key.
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, tavi::test::runTask(f.runtime->loadApiKey()));
        f.keys->failure.reset();
        // With the failure lifted, the same call finds the key, so neither the error nor an empty
        // answer was remembered.
        QCOMPARE(tavi::test::runTask(f.runtime->loadApiKey()),
                 std::optional<QString>(QStringLiteral("sk-deep")));
    }

    // Each run looks for the browser; finding one offers the tools but starts nothing.
    void browserLookUp_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("failLookUp");
        QTest::addColumn<int>("tools");
        QTest::newRow("found") << true << false << 15;
        QTest::newRow("none installed") << false << false << 8;
        QTest::newRow("look-up failed, logged") << true << true << 8;
    }
    void browserLookUp() {
        QFETCH(bool, found);
        QFETCH(bool, failLookUp);
        QFETCH(int, tools);
        Fixture f;
        f.browser->found = found;
        f.browser->failLookUp = failLookUp;
        test::LogCapture log;
        const QStringList alwaysOn{"get_time",   "http_fetch", "memory_save",     "memory_search",
                                   "skill_list", "skill_read", "reminder_create", "reminder_list"};
        // This session is made before the look-up, so it starts without browser tools and has to
        // be given them afterwards.
        auto early = f.runtime->newSession(QStringLiteral("sk"));
        QCOMPARE(early->registry->names(), alwaysOn);
        QCOMPARE(early->loop->maxTurns(), 8);
        QVERIFY(!early->browserToolsInstalled());
        for (const QString& name : alwaysOn)
            QCOMPARE(early->registry->timeoutOf(name), std::chrono::milliseconds(30000));

        // The look-up is left hanging until finish(). Its failure must not reach the caller: the
        // task gives false and the reason goes to the log, so the third row expects true && !true,
        // which is false.
        auto lookUp = f.runtime->prepareBrowser();
        f.browser->finish();
        QCOMPARE(tavi::test::runTask(std::move(lookUp)), found && !failLookUp);
        QCOMPARE(log.contains(QStringLiteral("[browser] 找浏览器失败：注册表读不了")), failLookUp);

        // Called in each row, found or not. Without a usable browser it must change nothing,
        // leaving 8 tools and 8 turns; with one, the limit of turns rises to 20.
        early->installBrowserTools(f.browser);
        QCOMPARE(early->registry->names().size(), tools);
        QCOMPARE(early->loop->maxTurns(), tools == 15 ? 20 : 8);
        const QStringList browserTools{"browser_open", "browser_snapshot", "browser_click",
                                       "browser_type", "browser_scroll",   "browser_screenshot",
                                       "browser_back"};
        if (tools == 15) {
            QCOMPARE(early->registry->names(), alwaysOn + browserTools);
            // Room for the start the first call waits for.
            for (const QString& name : browserTools)
                QCOMPARE(early->registry->timeoutOf(name), std::chrono::milliseconds(90000));
        }
        // A second call must not add the tools twice, so the count stays as it was.
        early->installBrowserTools(f.browser);
        QCOMPARE(early->registry->names().size(), tools);

        // A session made after the look-up has the browser tools from the start, without an
        // install call.
        auto late = f.runtime->newSession(QStringLiteral("sk"));
        QCOMPARE(late->registry->names().size(), tools);
        QCOMPARE(late->browserToolsInstalled(), tools == 15);
        // Tools are stateless: one instance of each serves every session.
        for (const QString& name : late->registry->names())
            QVERIFY(late->registry->tool(name) == early->registry->tool(name));
        // Offering the tools started nothing.
        QCOMPARE(f.browser->warmUps, 0);
    }

    void toolLogLinesAreTagged() {
        Fixture f;
        test::LogCapture log;
        // The captured lines are compared as a whole list, so making the session must not log
        // anything of its own.
        f.runtime->newSession(QStringLiteral("sk"))->context->log(QStringLiteral("设了提醒 rem_x"));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("[tool] 设了提醒 rem_x")});
    }

    void reloadSkillsReplacesTheRegistry() {
        Fixture f;
        QVERIFY(f.runtime->skills().isEmpty());
        f.runtime->reloadSkills();
        // The fixture puts no skill files into its folder, so these five are supplied by the
        // loader itself.
        QCOMPARE(f.runtime->skills().size(), 5);
        // Puts a folder where the skill's file was. It cannot be read as a file even by a user
        // whom file permissions do not stop.
        QFile::remove(f.runtime->loader()->fileFor(QStringLiteral("tessel")));
        QDir().mkpath(f.runtime->loader()->fileFor(QStringLiteral("tessel")));
        test::LogCapture log;
        f.runtime->reloadSkills();
        // One unreadable skill costs just itself: 5 - 1 = 4. The entry from the first load must
        // not linger either, as the registry is replaced and not added to.
        QCOMPARE(f.runtime->skills().size(), 4);
        QVERIFY(log.contains(QStringLiteral("技能文件读不出来，跳过：")));
    }
};

QTEST_GUILESS_MAIN(TestTaviRuntime)
#include "tst_tavi_runtime.moc"
