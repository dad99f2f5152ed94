/*
 * Runs SettingsProvider against a real SettingsStore, with the session's key store in one test and
 * in-memory backends in the others. Before each test init() opens a store in a new numbered
 * directory, so no choice carries over from the test before. Tasks are driven to their end by
 * runTask, while GatedKeyBackend holds key reads back where their order is the point. A provider
 * starts reading its key as soon as it is constructed, so a test that looks at the key state first
 * waits for waitForKeyState().
 */
#include "controllers/providers/settings_provider.h"
#include "support/fake_chat_backend.h"
#include "support/run_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// Key reads wait until the test releases them, so reads can finish in any order.
class GatedKeyBackend : public InMemorySecureKeyBackend {
public:
    // The name is taken by value, so the coroutine keeps its own copy while it is suspended. The
    // two counters sit on either side of the wait: a read that is held back shows as reads being
    // ahead of answered.
    QCoro::Task<std::optional<QString>> read(QString name) override {
        ++reads;
        // One gate serves reads of every name, so a wake-up may be meant for another reader.
        // Checking again in a loop sends a reader whose own name is still held back to waiting.
        while (!released.contains(name))
            co_await gate.wait();
        ++answered;
        co_return entries.contains(name) ? std::optional<QString>(entries.value(name)) : std::nullopt;
    }
    // The name goes in before the wake-up, because a woken reader checks the set again and would
    // otherwise go back to waiting. A released name stays released: later reads of it pass
    // straight through.
    void release(const QString& name) {
        released.insert(name);
        gate.wakeAll();
    }
    QSet<QString> released;
    int reads = 0;
    int answered = 0;
    test::WaitList gate;
};

} // namespace

class TestSettingsProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first store lives in directory "1", the next in "2", all under the
    // one temporary directory.
    int m_n = 0;
    std::shared_ptr<SettingsStore> m_settings;

    // The directory is created first, so the preferences file is opened in one that exists but is
    // empty, and the store starts from its defaults.
    std::shared_ptr<SettingsStore> freshSettings() {
        const QString dir = m_dir.filePath(QString::number(++m_n));
        QDir().mkpath(dir);
        return tavi::test::runTask(SettingsStore::open(tavi::test::runTask(PreferencesFile::open(dir))));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so rows do not see
    // one another's settings either.
    void init() { m_settings = freshSettings(); }

    void realKeyStoreRoundTrip() {
        // The real Secret Service of the test session.
        auto keys = std::make_shared<SecureStore>(std::make_shared<PlatformSecureKeyBackend>(
            QStringLiteral("TaviTest-%1").arg(QCoreApplication::applicationPid())));
        // The provider is chosen in the store before SettingsProvider exists, so the read that its
        // constructor starts is already for openai.
        tavi::test::runTask(m_settings->setProviderId(QStringLiteral("openai")));
        SettingsProvider provider(QStringLiteral("人设"), keys, m_settings);
        QVERIFY(provider.keyLoading());
        tavi::test::runTask(provider.waitForKeyState());
        QVERIFY(!provider.hasKey());

        QVERIFY(tavi::test::runTask(provider.saveApiKey(QStringLiteral("  sk-abc123  "))));
        QVERIFY(provider.hasKey());
        // The key is trimmed before it is stored: the input has two blanks on either side, and the
        // 9 characters of "sk-abc123" remain.
        QCOMPARE(provider.keyLength(), 9);
        QCOMPARE(tavi::test::runTask(keys->readApiKey(QStringLiteral("openai"))),
                 QStringLiteral("sk-abc123"));

        // A second provider over the same store has seen no save, so the key state it reports can
        // come only from what was written.
        SettingsProvider reread(QStringLiteral("人设"), keys, m_settings);
        tavi::test::runTask(reread.waitForKeyState());
        QVERIFY(reread.hasKey());
        QCOMPARE(reread.keyLength(), 9);

        tavi::test::runTask(provider.clearApiKey());
        QVERIFY(!provider.hasKey());
        QCOMPARE(provider.keyLength(), 0);
        QCOMPARE(tavi::test::runTask(keys->readApiKey(QStringLiteral("openai"))), std::nullopt);
    }

    void blankKeyIsRefused() {
        auto backend = std::make_shared<InMemorySecureKeyBackend>();
        SettingsProvider provider(QString(), std::make_shared<SecureStore>(backend), m_settings);
        tavi::test::runTask(provider.waitForKeyState());
        // Space, tab, space trims to nothing. The save answers false and sets an error text, and
        // the check on entries below shows that the backend was not written to.
        QVERIFY(!tavi::test::runTask(provider.saveApiKey(QStringLiteral(" \t "))));
        QCOMPARE(provider.keyErrorText(), QStringLiteral("Key 不能是空的。"));
        QVERIFY(backend->entries.isEmpty());
    }

    // The operation is 0 for a read, 1 for a save and 2 for a clear. Each expected text has its
    // own prefix, followed by the backend's failure text unchanged.
    void keyStoreFailures_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("error");
        QTest::newRow("read") << 0 << "读不到已保存的 Key：锁住了";
        QTest::newRow("save") << 1 << "保存失败：锁住了";
        QTest::newRow("clear") << 2 << "清除失败：锁住了";
    }
    void keyStoreFailures() {
        QFETCH(int, operation);
        QFETCH(QString, error);
        auto backend = std::make_shared<InMemorySecureKeyBackend>();
        // A fresh store has deepseek selected, so this is the entry the constructor's read looks
        // for. That makes hasKey() true before the save and clear rows begin.
        backend->entries.insert(SecureStore::apiKeyNameFor(QStringLiteral("deepseek")),
                                QStringLiteral("sk-1"));
        // For the read row the failure must be in place before construction, since that is when
        // the read starts. The other two rows need that read to succeed and fail only afterwards.
        if (operation == 0)
            backend->failure = QStringLiteral("锁住了");
        SettingsProvider provider(QString(), std::make_shared<SecureStore>(backend), m_settings);
        tavi::test::runTask(provider.waitForKeyState());
        backend->failure = QStringLiteral("锁住了");
        if (operation == 1)
            QVERIFY(!tavi::test::runTask(provider.saveApiKey(QStringLiteral("sk-2"))));
        if (operation == 2)
            tavi::test::runTask(provider.clearApiKey());
        QCOMPARE(provider.keyErrorText(), error);
        QCOMPARE(provider.hasKey(), operation != 0); // a failed save or clear leaves the known state
        QVERIFY(!provider.keyLoading());
    }

    void lastProviderSwitchWins() {
        auto backend = std::make_shared<GatedKeyBackend>();
        backend->entries.insert(SecureStore::apiKeyNameFor(QStringLiteral("openai")),
                                QStringLiteral("sk-openai"));
        backend->entries.insert(SecureStore::apiKeyNameFor(QStringLiteral("moonshot")),
                                QStringLiteral("sk-moon-longer"));
        // The names asked for by the first read are let through at once, so the provider settles
        // before the switches begin. openai and moonshot stay held back.
        backend->release(SecureStore::apiKeyNameFor(QStringLiteral("deepseek")));
        backend->release(SecureStore::kLegacyKeyName);
        SettingsProvider provider(QString(), std::make_shared<SecureStore>(backend), m_settings);
        tavi::test::runTask(provider.waitForKeyState());

        // Neither task is awaited here. QCoro tasks run up to their first suspension when called,
        // so both switches are under way together and can be finished in the reverse order.
        auto first = provider.selectProvider(QStringLiteral("openai"));
        auto second = provider.selectProvider(QStringLiteral("moonshot"));
        QVERIFY(provider.keyLoading());
        backend->release(SecureStore::apiKeyNameFor(QStringLiteral("moonshot")));
        tavi::test::runTask(std::move(second));
        QVERIFY(!provider.keyLoading());
        // The stored keys differ in length, 14 characters for moonshot and 9 for openai, so a
        // result taken from the wrong read would show in this number.
        QCOMPARE(provider.keyLength(), 14);
        // The stale read of the first switch ends last and changes nothing.
        backend->release(SecureStore::apiKeyNameFor(QStringLiteral("openai")));
        tavi::test::runTask(std::move(first));
        QCOMPARE(provider.providerId(), QStringLiteral("moonshot"));
        QCOMPARE(provider.keyLength(), 14);
        QVERIFY(provider.hasKey());
        QVERIFY(!provider.keyLoading());

        const int reads = backend->reads;
        tavi::test::runTask(provider.selectProvider(QStringLiteral("moonshot")));
        QCOMPARE(backend->reads, reads); // selecting the selected provider reads nothing
    }

    void waiterOutlivesTheProvider() {
        // The page goes away while the key store is still answering. A waiter resumed inside the destructor
        // would run its caller's code on a provider half torn down: it goes on from the event loop once the
        // provider is gone, told so, and the read that ends later touches nothing.
        auto backend = std::make_shared<GatedKeyBackend>();
        auto provider =
            std::make_unique<SettingsProvider>(QString(), std::make_shared<SecureStore>(backend), m_settings);
        QVERIFY(provider->keyLoading());
        // Three states are told apart: empty means the waiter has not resumed, false that it
        // resumed after the provider was gone, true that the key state arrived.
        std::optional<bool> answer;
        // The lambda captures nothing and takes the task and the pointer as parameters, which live
        // in the coroutine's own frame for as long as it is suspended.
        auto waiter = [](QCoro::Task<bool> wait, std::optional<bool>* answer) -> QCoro::Task<> {
            *answer = co_await std::move(wait);
        };
        QCoro::Task<> waiting = waiter(provider->waitForKeyState(), &answer);
        provider.reset();
        // Still empty right after the destructor returned, which shows that the waiter was not
        // resumed inside it.
        QVERIFY(!answer.has_value());
        tavi::test::runTask(std::move(waiting));
        QCOMPARE(answer, std::optional<bool>(false));

        // Only now may the read begun by the destroyed provider go on. Both names are released
        // because the lookup may ask for the legacy entry as well.
        backend->release(SecureStore::apiKeyNameFor(m_settings->providerId()));
        backend->release(SecureStore::kLegacyKeyName);
        QTRY_COMPARE(backend->answered, backend->reads);
    }

    void pickingTheProviderInForceConfirmsIt() {
        const QString dir = m_dir.filePath(QStringLiteral("damaged"));
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/shared_preferences.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // This is not valid JSON. The store still opens and names a provider, but one that does
        // not count as confirmed by the user.
        f.write("{oops");
        f.close();
        auto settings =
            tavi::test::runTask(SettingsStore::open(tavi::test::runTask(PreferencesFile::open(dir))));
        QVERIFY(!settings->providerConfirmed());
        auto keys = std::make_shared<SecureStore>(std::make_shared<InMemorySecureKeyBackend>());
        SettingsProvider provider(QString(), keys, settings);
        tavi::test::runTask(provider.waitForKeyState());
        // The id does not change here, yet the call must still record the confirmation. Skipping
        // all work for an unchanged id would leave the store unconfirmed.
        tavi::test::runTask(provider.selectProvider(settings->providerId()));
        QVERIFY(settings->providerConfirmed());
    }

    void settersRelayAndReadThrough() {
        auto keys = std::make_shared<SecureStore>(std::make_shared<InMemorySecureKeyBackend>());
        SettingsProvider provider(QStringLiteral("默认人设"), keys, m_settings);
        tavi::test::runTask(provider.waitForKeyState());
        // Each fact has its own signal, emitted once per change of that fact and not for the others.
        QSignalSpy providerId(&provider, &SettingsProvider::providerIdChanged);
        QSignalSpy baseUrl(&provider, &SettingsProvider::baseUrlChanged);
        QSignalSpy model(&provider, &SettingsProvider::modelChanged);
        QSignalSpy temperature(&provider, &SettingsProvider::temperatureChanged);
        QSignalSpy reasoning(&provider, &SettingsProvider::streamReasoningChanged);
        QSignalSpy persona(&provider, &SettingsProvider::personaOverrideChanged);

        tavi::test::runTask(provider.selectProvider(QStringLiteral("custom")));
        tavi::test::runTask(provider.setBaseUrl(QStringLiteral("http://127.0.0.1:9/v1")));
        tavi::test::runTask(provider.setModel(QStringLiteral("my-model")));
        tavi::test::runTask(provider.setTemperature(1.2));
        tavi::test::runTask(provider.setTemperature(1.2));
        tavi::test::runTask(provider.setStreamReasoning(false));
        QCOMPARE(providerId.size(), 1);
        QCOMPARE(baseUrl.size(), 2); // the custom provider's address appears, then is set
        // Only a lower bound, because the switch to the custom provider may move the model as well
        // as the explicit setModel.
        QVERIFY(model.size() >= 1);
        QCOMPARE(temperature.size(), 1); // the same value twice moves nothing
        QCOMPARE(reasoning.size(), 1);
        QCOMPARE(persona.size(), 0);
        QCOMPARE(provider.baseUrl(), QStringLiteral("http://127.0.0.1:9/v1"));
        QCOMPARE(provider.model(), QStringLiteral("my-model"));
        // The model is kept per provider, so it is looked up in the store under custom.
        QCOMPARE(m_settings->modelFor(QStringLiteral("custom")), QStringLiteral("my-model"));
        QCOMPARE(provider.temperature(), 1.2);
        QVERIFY(!provider.streamReasoning());
        QCOMPARE(provider.keyUrl(), QString());
        tavi::test::runTask(provider.selectProvider(QStringLiteral("openai")));
        QCOMPARE(provider.keyUrl(), QStringLiteral("https://platform.openai.com/api-keys"));

        // After dispose() a change made directly in the store must no longer be relayed, so the
        // temperature spy keeps its count even though the store takes the new value.
        provider.dispose();
        const auto before = temperature.size();
        tavi::test::runTask(m_settings->setTemperature(0.3));
        QCOMPARE(temperature.size(), before);
    }

    // An override counts only if something is left after trimming. The blanks row ends in a
    // full-width space, which has to be trimmed like the ASCII ones, and the text row loses its
    // outer blanks.
    void personaOverride_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("overridden");
        QTest::addColumn<QString>("effective");
        QTest::newRow("none") << "" << false << "默认人设";
        QTest::newRow("blanks") << " \n　" << false << "默认人设";
        QTest::newRow("text") << "  你是一只猫。 " << true << "你是一只猫。";
    }
    void personaOverride() {
        QFETCH(QString, stored);
        QFETCH(bool, overridden);
        QFETCH(QString, effective);
        SettingsProvider provider(QStringLiteral("默认人设"),
                                  std::make_shared<SecureStore>(std::make_shared<InMemorySecureKeyBackend>()),
                                  m_settings);
        // The constructor's key read is not waited for, since the persona does not depend on it.
        tavi::test::runTask(provider.setPersonaOverride(stored));
        QCOMPARE(provider.isPersonaOverridden(), overridden);
        QCOMPARE(provider.effectivePersona(), effective);
        tavi::test::runTask(provider.resetPersona());
        QCOMPARE(provider.effectivePersona(), QStringLiteral("默认人设"));
    }
};

// Creates a QCoreApplication without any GUI, which gives the tasks an event loop. The moc output
// is included after it because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSettingsProvider)
#include "tst_settings_provider.moc"
