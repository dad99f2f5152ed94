/*
 * Tests the typed settings on top of real preferences files: defaults, trimming and clamping,
 * unusable stored values, and what is still there after reopening. Most tests go through fresh(),
 * which makes a numbered directory, seeds it with raw JSON if given, and opens a PreferencesFile
 * with a SettingsStore over it, so they do not see one another's values. Those about restarts open
 * the same directory again instead. Whether the provider is confirmed is checked apart from which
 * provider is in force, because unreadable settings fall back to a provider that nobody picked.
 */
#include "services/settings/settings_store.h"

#include "support/run_task.h"
#include "support/test_env.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Qt Test runs the test functions on one object, so the number keeps rising across them and no
    // directory is used twice.
    int m_n = 0;

    // Empty content means that no file is written, which is how the rows for an absent file work;
    // a file of zero bytes cannot be asked for here.
    std::shared_ptr<SettingsStore> fresh(const QByteArray& fileContent = {}) {
        const QString dir = m_dir.filePath(QString::number(++m_n));
        // QFile does not create missing directories, so the directory has to be there before the
        // seed file is opened.
        QDir().mkpath(dir);
        if (!fileContent.isEmpty()) {
            // The file lives in this block so that it is closed, and its bytes written out, before
            // the store opens it.
            QFile f(dir + QStringLiteral("/shared_preferences.json"));
            f.open(QIODevice::WriteOnly);
            f.write(fileContent);
        }
        auto storage = tavi::test::runTask(PreferencesFile::open(dir));
        return tavi::test::runTask(SettingsStore::open(storage));
    }

private Q_SLOTS:
    void catalogue() {
        QStringList ids;
        for (const auto& p : kProviders())
            ids << p.id;
        // The lists are compared in order, so moving a provider within the catalogue fails here as
        // well as adding or dropping one.
        QCOMPARE(ids, QStringList({"deepseek", "dashscope", "zhipu", "moonshot", "siliconflow", "openai",
                                   "ollama", "custom"}));
        QVERIFY(providerById(QStringLiteral("zhipu"))->baseUrl.endsWith(QLatin1String("/api/paas/v4")));
        QVERIFY(providerById(QStringLiteral("dashscope"))
                    ->baseUrl.endsWith(QLatin1String("/compatible-mode/v1")));
        QCOMPARE(providerById(QStringLiteral("ollama"))->baseUrl,
                 QStringLiteral("http://127.0.0.1:11434/v1"));
        QVERIFY(!providerById(QStringLiteral("ollama"))->keyUrl);
        // Ids are matched with their case: "openai" is in the catalogue, "OpenAI" finds nothing.
        QVERIFY(!providerById(QStringLiteral("OpenAI")));
        for (const auto& p : kProviders()) {
            if (p.keyUrl)
                QVERIFY2(p.keyUrl->startsWith(QLatin1String("https://")), qPrintable(p.id));
            // Two entries are exempt from https: ollama uses plain http on the loopback address,
            // and custom has no address until the user enters one.
            if (p.id != QLatin1String("ollama") && p.id != QLatin1String("custom"))
                QVERIFY2(p.baseUrl.startsWith(QLatin1String("https://")), qPrintable(p.id));
        }
    }

    void defaults() {
        auto s = fresh();
        QCOMPARE(s->providerId(), QStringLiteral("deepseek"));
        QCOMPARE(s->effectiveModel(), QStringLiteral("deepseek-flash"));
        // With nothing stored, the address in force is the one from the catalogue entry.
        QCOMPARE(s->effectiveBaseUrl(), providerById(QStringLiteral("deepseek"))->baseUrl);
        QCOMPARE(s->temperature(), 0.7);
        QVERIFY(s->streamReasoning());
        QCOMPARE(s->personaOverride(), QString());
        QCOMPARE(s->customBaseUrl(), QString());
        // An unknown id gives an empty model name rather than the default of some other provider.
        QCOMPARE(s->modelFor(QStringLiteral("nobody")), QString());
    }

    void unknownStoredProviderReadsAsDeepseek() {
        // Both entries are unusable in different ways: "acme" is text but no known id, and "hot"
        // is not a number. Each falls back without affecting the other.
        auto s = fresh(R"({"tavi.settings.provider_id":"acme","tavi.settings.temperature":"hot"})");
        QCOMPARE(s->providerId(), QStringLiteral("deepseek"));
        QCOMPARE(s->provider().id, QStringLiteral("deepseek"));
        QCOMPARE(s->temperature(), 0.7);
    }

    // Value and expected result are text for every setter, so one table serves them all. The
    // temperature is turned into a number on the way in and printed with QString::number on the
    // way out, which is why 2.0 is expected as "2".
    void setters_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("model trimmed") << "model"
                                       << "  gpt-4.1  "
                                       << "gpt-4.1";
        // Trimming leaves an empty name, and an empty name reads as the provider's own default
        // model.
        QTest::newRow("model blank reads default") << "model"
                                                   << "   "
                                                   << "gpt-4o-mini";
        QTest::newRow("provider known") << "provider"
                                        << "moonshot"
                                        << "moonshot";
        // An unknown id is not refused with an error: the setter completes and the provider reads
        // back as deepseek.
        QTest::newRow("provider unknown") << "provider"
                                          << "acme"
                                          << "deepseek";
        // Temperatures are held within 0 to 2, so 3.5 becomes 2 and, in the next row, -1 becomes
        // 0.
        QTest::newRow("temperature high") << "temperature"
                                          << "3.5"
                                          << "2";
        QTest::newRow("temperature low") << "temperature"
                                         << "-1"
                                         << "0";
        QTest::newRow("temperature inside") << "temperature"
                                            << "1"
                                            << "1";
        QTest::newRow("persona trimmed") << "persona"
                                         << "\n 你是猫 \n"
                                         << "你是猫";
        QTest::newRow("base url trimmed") << "baseUrl"
                                          << " http://h/v1 "
                                          << "http://h/v1";
    }
    void setters() {
        QFETCH(QString, what);
        QFETCH(QString, value);
        QFETCH(QString, readBack);
        auto s = fresh();
        // The spy is attached after opening, so the count below covers the one setter call and
        // nothing from loading.
        QSignalSpy spy(s.get(), &SettingsStore::changed);
        QString got;
        if (what == u"model") {
            tavi::test::runTask(s->setModelFor(QStringLiteral("openai"), value));
            got = s->modelFor(QStringLiteral("openai"));
        } else if (what == u"provider") {
            tavi::test::runTask(s->setProviderId(value));
            got = s->providerId();
        } else if (what == u"temperature") {
            tavi::test::runTask(s->setTemperature(value.toDouble()));
            got = QString::number(s->temperature());
        } else if (what == u"persona") {
            tavi::test::runTask(s->setPersonaOverride(value));
            got = s->personaOverride();
        } else {
            // This branch takes whatever the ones above did not name, here "baseUrl". A new kind
            // of row needs a branch of its own before it.
            tavi::test::runTask(s->setCustomBaseUrl(value));
            got = s->customBaseUrl();
        }
        QCOMPARE(got, readBack);
        // One signal is expected even where the value read back equals the default, as with the
        // blank model and the unknown provider.
        QCOMPARE(spy.count(), 1);
    }

    void customProviderWithoutUrl() {
        auto s = fresh();
        tavi::test::runTask(s->setProviderId(QStringLiteral("custom")));
        // The custom provider has neither an address nor a default model of its own. Both read as
        // empty and do not borrow from deepseek.
        QCOMPARE(s->effectiveBaseUrl(), QString());
        QCOMPARE(s->effectiveModel(), QString());
        tavi::test::runTask(s->setCustomBaseUrl(QStringLiteral("http://localhost:8080/v1")));
        QCOMPARE(s->effectiveBaseUrl(), QStringLiteral("http://localhost:8080/v1"));
    }

    void entriesOfTheWrongTypeAreIgnoredAndNamed() {
        // The unusable entries are reported while the store opens, so the capture has to come
        // first.
        test::LogCapture log;
        auto s = fresh(R"({"tavi.settings.provider_id":"acme","tavi.settings.temperature":"hot",)"
                       R"("tavi.settings.model.openai":5,"tavi.settings.stream_reasoning":false})");
        // One line names the three bad entries together, in the order they have in the file; the
        // sound stream_reasoning entry is not among them.
        QVERIFY(log.contains(QStringLiteral("设置文件里这些项的值不对，已忽略：tavi.settings.provider_id、"
                                            "tavi.settings.temperature、tavi.settings.model.openai")));
        QCOMPARE(s->temperature(), 0.7);
        QCOMPARE(s->modelFor(QStringLiteral("openai")), QStringLiteral("gpt-4o-mini"));
        QVERIFY(!s->streamReasoning()); // the sound entries still count
        // The stored id "acme" cannot be used, so deepseek is in force without having been picked.
        QVERIFY(!s->providerConfirmed());
    }

    // Set by hand in the file; whatever cannot be used gives the default and never stops sending.
    void browserIdleMinutes_data() {
        // The last two columns are the same limit in two units, minutes times 60000: 0.5 minutes
        // is 30000 ms and the default of 10 is 600000 ms.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<qint64>("limitMs");
        QTest::newRow("absent") << QByteArray() << 10.0 << qint64(600000);
        QTest::newRow("zero keeps it open")
            << QByteArray(R"({"tavi.settings.browser_idle_minutes":0})") << 0.0 << qint64(0);
        QTest::newRow("fractions") << QByteArray(R"({"tavi.settings.browser_idle_minutes":0.5})") << 0.5
                                   << qint64(30000);
        // A negative number gives the default of 10 and is not clamped to 0, because 0 has a
        // meaning of its own: the browser stays open.
        QTest::newRow("negative") << QByteArray(R"({"tavi.settings.browser_idle_minutes":-3})") << 10.0
                                  << qint64(600000);
        // A number written as text is not converted; the default applies, not 5.
        QTest::newRow("text") << QByteArray(R"({"tavi.settings.browser_idle_minutes":"5"})") << 10.0
                              << qint64(600000);
        // Too large a number is clamped to a day, 1440 minutes or 86400000 ms, instead of giving
        // the default.
        QTest::newRow("beyond a day")
            << QByteArray(R"({"tavi.settings.browser_idle_minutes":1e12})") << 1440.0 << qint64(86400000);
    }
    void browserIdleMinutes() {
        QFETCH(QByteArray, content);
        QFETCH(double, minutes);
        QFETCH(qint64, limitMs);
        auto s = fresh(content);
        QCOMPARE(s->browserIdleMinutes(), minutes);
        QCOMPARE(s->browserIdleLimit().count(), limitMs);
        // A bad idle time says nothing about the provider, so it must not make the provider
        // unconfirmed.
        QVERIFY(s->providerConfirmed());
    }

    // Closing to the tray is on by default only where a tray exists, and never in force without one: a window
    // hidden with no tray could not be brought back. A value of the wrong type gives the default and stops
    // nothing.
    void closeToTrayAndLaunchAtLogin_data() {
        // The two tray columns are answers to the same stored value, asked once with a tray and
        // once without.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("withTray");
        QTest::addColumn<bool>("withoutTray");
        QTest::addColumn<bool>("launchAtLogin");
        QTest::newRow("absent") << QByteArray() << true << false << false;
        QTest::newRow("turned off") << QByteArray(R"({"tavi.settings.close_to_tray":false})") << false
                                    << false << false;
        QTest::newRow("on, but no tray")
            << QByteArray(R"({"tavi.settings.close_to_tray":true,"tavi.settings.launch_at_login":true})")
            << true << false << true;
        // The number 1 does not count as true for launching at login; as a value of the wrong type
        // it gives the default, off.
        QTest::newRow("wrong types")
            << QByteArray(R"({"tavi.settings.close_to_tray":"no","tavi.settings.launch_at_login":1})") << true
            << false << false;
    }
    void closeToTrayAndLaunchAtLogin() {
        QFETCH(QByteArray, content);
        QFETCH(bool, withTray);
        QFETCH(bool, withoutTray);
        QFETCH(bool, launchAtLogin);
        auto s = fresh(content);
        // The caller passes in whether a tray exists, so the stored wish and the answer can
        // differ.
        QCOMPARE(s->closeToTray(true), withTray);
        QCOMPARE(s->closeToTray(false), withoutTray);
        QCOMPARE(s->launchAtLogin(), launchAtLogin);
        QVERIFY(s->providerConfirmed());
    }

    void providerNeedsConfirmingAfterUnreadableSettings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("confirmed");
        // An absent file is a first start and leaves the default provider confirmed. A file that
        // exists but cannot be read may have held another choice, so it does not.
        QTest::newRow("no file") << QByteArray() << true;
        QTest::newRow("sound file") << QByteArray(R"({"tavi.settings.provider_id":"ollama"})") << true;
        QTest::newRow("broken file") << QByteArray(R"({"tavi.settings.provider_id":"ollama",)") << false;
        QTest::newRow("not an object") << QByteArray("[]") << false;
        QTest::newRow("nested too deep")
            << "{\"tavi.settings.provider_id\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
            << false;
        // The file itself is sound here; the wrong type of this one entry is enough to make the
        // provider unconfirmed.
        QTest::newRow("provider of the wrong type")
            << QByteArray(R"({"tavi.settings.provider_id":7})") << false;
    }
    void providerNeedsConfirmingAfterUnreadableSettings() {
        QFETCH(QByteArray, content);
        QFETCH(bool, confirmed);
        QCOMPARE(fresh(content)->providerConfirmed(), confirmed);
    }

    void unconfirmedProviderOutlivesOtherChangesUntilPicked() {
        // With the file unreadable the defaults are in force; a change of anything else rewrites the file,
        // which must not make the fallback provider look chosen at the next start.
        QTemporaryDir dir;
        {
            QFile f(dir.filePath(QStringLiteral("shared_preferences.json")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Cut off mid-write (no raw literal: moc trips over the slashes of a URL inside one).
            f.write("{\"tavi.settings.provider_id\":\"custom\",\"tavi.settings.custom_base_url\":\"http:/");
        }
        // Stands for a restart: a new PreferencesFile reads the directory again, so what the new
        // store knows has come from disk.
        auto open = [&] {
            return tavi::test::runTask(
                SettingsStore::open(tavi::test::runTask(PreferencesFile::open(dir.path()))));
        };
        auto s = open();
        QVERIFY(!s->providerConfirmed());
        // This change replaces the cut-off file with well-formed JSON. At the next start the
        // damage itself can no longer tell that the provider was a fallback.
        tavi::test::runTask(s->setTemperature(1.0));
        QVERIFY(!s->providerConfirmed());
        s = open();
        QVERIFY(!s->providerConfirmed());
        QCOMPARE(s->temperature(), 1.0);

        // Picking the provider that is already in force still counts as a choice and has to be
        // stored. A setter that skipped equal values would leave it unconfirmed.
        tavi::test::runTask(s->setProviderId(QStringLiteral("deepseek")));
        QVERIFY(s->providerConfirmed());
        s = open();
        QVERIFY(s->providerConfirmed());
        QCOMPARE(s->providerId(), QStringLiteral("deepseek"));
    }

    void valuesSurviveRestart() {
        QTemporaryDir dir;
        {
            // The first store is gone at the end of this block, so the values checked afterwards
            // cannot come from its memory.
            auto s = tavi::test::runTask(
                SettingsStore::open(tavi::test::runTask(PreferencesFile::open(dir.path()))));
            tavi::test::runTask(s->setTemperature(1.0));
            tavi::test::runTask(s->setStreamReasoning(false));
            tavi::test::runTask(s->setProviderId(QStringLiteral("ollama")));
            tavi::test::runTask(s->setCloseToTray(false));
            tavi::test::runTask(s->setLaunchAtLogin(true));
        }
        auto s =
            tavi::test::runTask(SettingsStore::open(tavi::test::runTask(PreferencesFile::open(dir.path()))));
        QCOMPARE(s->temperature(), 1.0);
        QVERIFY(!s->streamReasoning());
        // The default model of ollama shows that the provider survived as well.
        QCOMPARE(s->effectiveModel(), QStringLiteral("qwen3:8b"));
        // Asked with a tray present, where the default is true, so false can only be the stored
        // value.
        QVERIFY(!s->closeToTray(true));
        QVERIFY(s->launchAtLogin());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
