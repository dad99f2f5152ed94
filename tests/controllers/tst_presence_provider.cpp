#include "controllers/providers/presence_provider.h"

#include "services/settings/prefs_store.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace tavi::test;

namespace {

// Records what was registered; fails with the given text when told to.
class FakeLoginLaunch : public LoginLaunch {
public:
    QCoro::Task<std::optional<QString>> enable(QString executable, QStringList arguments) override {
        calls << QStringLiteral("enable ") + executable + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        co_return std::optional<QString>(failure); // a copy: the member stays for the next call
    }
    QCoro::Task<std::optional<QString>> disable() override {
        calls << QStringLiteral("disable");
        co_return std::optional<QString>(failure); // a copy: the member stays for the next call
    }
    QStringList calls;
    std::optional<QString> failure;
};

} // namespace

// The two switches behind the settings page over a real preferences file: the tray-dependent default, and
// the login start registered before the setting follows.
class TestPresenceProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_n = 0;
    std::shared_ptr<FakeLoginLaunch> m_login;

    std::unique_ptr<PresenceProvider> make(bool tray, const QString& dir) {
        auto settings = runTask(SettingsStore::open(runTask(PreferencesFile::open(dir))));
        return std::make_unique<PresenceProvider>(settings, m_login, tray, QStringLiteral("/opt/tavi/tavi"));
    }
    QString freshDir() { return m_dir.filePath(QString::number(++m_n)); }

private Q_SLOTS:
    void init() { m_login = std::make_shared<FakeLoginLaunch>(); }

    void closeToTrayNeedsATray_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void closeToTrayNeedsATray() {
        QFETCH(bool, tray);
        auto presence = make(tray, freshDir());
        QCOMPARE(presence->trayAvailable(), tray);
        QCOMPARE(presence->closeToTray(), tray);
        QSignalSpy changed(presence.get(), &PresenceProvider::closeToTrayChanged);
        runTask(presence->setCloseToTray(!tray));
        // Without a tray, turning it on changes nothing the window would do.
        QCOMPARE(presence->closeToTray(), false);
        QCOMPARE(changed.size(), tray ? 1 : 0);
    }

    void launchAtLoginRegistersFirst() {
        const QString dir = freshDir();
        auto presence = make(true, dir);
        QVERIFY(!presence->launchAtLogin());
        QSignalSpy changed(presence.get(), &PresenceProvider::launchAtLoginChanged);
        runTask(presence->setLaunchAtLogin(true));
        QCOMPARE(m_login->calls, QStringList{QStringLiteral("enable /opt/tavi/tavi --hidden")});
        QVERIFY(presence->launchAtLogin());
        QCOMPARE(changed.size(), 1);
        // The next start points the entry at its own executable again; turning it off removes it.
        auto next = make(true, dir);
        runTask(next->renewLoginLaunch());
        QCOMPARE(m_login->calls.size(), 2);
        runTask(next->setLaunchAtLogin(false));
        QCOMPARE(m_login->calls.last(), QStringLiteral("disable"));
        QVERIFY(!next->launchAtLogin());
        runTask(make(true, dir)->renewLoginLaunch());
        QCOMPARE(m_login->calls.size(), 3);
    }

    void refusedRegistrationLeavesTheSettingAndSaysWhy() {
        LogCapture log;
        auto presence = make(true, freshDir());
        m_login->failure = QStringLiteral("写不了 /x/autostart/tavi.desktop");
        QSignalSpy changed(presence.get(), &PresenceProvider::launchAtLoginChanged);
        runTask(presence->setLaunchAtLogin(true));
        QVERIFY(!presence->launchAtLogin());
        QCOMPARE(presence->launchError(), *m_login->failure);
        // The switch that moved under the finger hears that it did not count.
        QCOMPARE(changed.size(), 1);
        QVERIFY(log.contains(QStringLiteral("开机时启动没改成：写不了 /x/autostart/tavi.desktop")));
        m_login->failure.reset();
        runTask(presence->setLaunchAtLogin(true));
        QVERIFY(presence->launchAtLogin());
        QVERIFY(presence->launchError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPresenceProvider)
#include "tst_presence_provider.moc"
