#include "services/settings/secure_store.h"

#include "support/run_task.h"
#include <QProcess>
#include <QTest>

using namespace tavi;

// Runs against the real Secret Service of the private session that the test command starts.
class TestSecureStore : public QObject {
    Q_OBJECT

    std::shared_ptr<PlatformSecureKeyBackend> m_backend;
    std::unique_ptr<SecureStore> m_store;

    // Missing-service child mode: the parent re-runs one function with no session bus at all.
    static bool childMode() { return qEnvironmentVariableIsSet("TAVI_TEST_NO_BUS"); }

private Q_SLOTS:
    void init() {
        // A service name of its own per run, so stale entries of an earlier run never leak in.
        m_backend = std::make_shared<PlatformSecureKeyBackend>(
            QStringLiteral("Tavi-test-%1").arg(QCoreApplication::applicationPid()), std::chrono::seconds(3));
        m_store = std::make_unique<SecureStore>(m_backend);
    }

    void writeReadClear() {
        if (childMode())
            QSKIP("child mode");
        const QString id = QStringLiteral("openai");
        QVERIFY(!tavi::test::runTask(m_store->readApiKey(id)));
        tavi::test::runTask(m_store->writeApiKey(QStringLiteral("  sk-test-123  "), id));
        QCOMPARE(tavi::test::runTask(m_store->readApiKey(id)), std::optional<QString>(u"sk-test-123"_qs));
        tavi::test::runTask(m_store->clearApiKey(id));
        QVERIFY(!tavi::test::runTask(m_store->readApiKey(id)));
        // Clearing what is not there is fine.
        tavi::test::runTask(m_store->clearApiKey(id));
    }

    void olderSingleKey() {
        if (childMode())
            QSKIP("child mode");
        tavi::test::runTask(m_backend->write(SecureStore::kLegacyKeyName, QStringLiteral("sk-old")));
        QCOMPARE(tavi::test::runTask(m_store->readApiKey(QStringLiteral("deepseek"))),
                 std::optional<QString>(u"sk-old"_qs));
        QVERIFY(!tavi::test::runTask(m_store->readApiKey(QStringLiteral("openai"))));

        // The provider's own key wins; a blank one counts as absent.
        tavi::test::runTask(
            m_backend->write(SecureStore::apiKeyNameFor(QStringLiteral("deepseek")), QStringLiteral("  ")));
        QCOMPARE(tavi::test::runTask(m_store->readApiKey(QStringLiteral("deepseek"))),
                 std::optional<QString>(u"sk-old"_qs));
        tavi::test::runTask(m_store->writeApiKey(QStringLiteral("sk-new"), QStringLiteral("deepseek")));
        QCOMPARE(tavi::test::runTask(m_store->readApiKey(QStringLiteral("deepseek"))),
                 std::optional<QString>(u"sk-new"_qs));
        QCOMPARE(tavi::test::runTask(m_backend->read(SecureStore::kLegacyKeyName)),
                 std::optional<QString>(u"sk-old"_qs));

        // Clearing deepseek removes both names, so the older key does not come back.
        tavi::test::runTask(m_store->clearApiKey(QStringLiteral("deepseek")));
        QVERIFY(!tavi::test::runTask(m_store->readApiKey(QStringLiteral("deepseek"))));
        QVERIFY(!tavi::test::runTask(m_backend->read(SecureStore::kLegacyKeyName)));
    }

    void missingServiceReportsText() {
        if (childMode()) {
            bool threw = false;
            try {
                tavi::test::runTask(m_store->readApiKey(QStringLiteral("openai")));
            } catch (const SecureStoreException& e) {
                threw = !e.message().isEmpty();
                qInfo().noquote() << "error text:" << e.message();
            }
            QVERIFY(threw);
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVI_TEST_NO_BUS"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/tavi-bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("missingServiceReportsText")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("error text: 系统凭据库出错："), out.constData());
    }
};

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
