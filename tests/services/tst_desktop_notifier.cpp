/*
 * Tests FreedesktopNotifier over a real D-Bus connection. Around each test run, init starts a
 * private dbus-daemon and reads its address, and cleanup drops the connections and stops it. A
 * test that needs a server registers a NotificationService on one connection and gives the
 * notifier a second one, so calls and ActionInvoked signals travel through the daemon as they
 * would on a desktop. The service records what it was sent, and the tests compare those records,
 * the result of show and the log.
 */
#include "services/notify/freedesktop_notifier.h"

#include "support/run_task.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

using namespace tavi;
using namespace tavi::test;

namespace {

// A notification service of the test's own, answering the two calls the notifier makes.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The members stand in the order of Notify's parameters, which the brace initialisation in
    // Notify relies on.
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    QStringList capabilities;
    QList<Call> calls;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Qt derives the D-Bus name and signature from this slot, so its name, parameter types and
    // their order have to match what the notifier calls.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expireTimeout) {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        // The first call gets id 1, the second 2. Ids therefore follow the order of the show
        // calls, which lets a test name a notification in a signal; 0 stays free, as in replacesId
        // it means none.
        return uint(calls.size());
    }
};

} // namespace

// The freedesktop notifier against a real message bus: a private dbus-daemon per test, with the test's own
// notification service on it.
class TestDesktopNotifier : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    int m_connections = 0;
    QStringList m_names;

    // Qt hands back the existing connection when a name is used again. The counter is never reset,
    // so each call gets a connection of its own, in later tests too.
    QDBusConnection connect() {
        const QString name = QStringLiteral("tavi-test-%1").arg(++m_connections);
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private Q_SLOTS:
    void init() {
        // Without --nofork the daemon could detach, and killing the process would not stop it.
        // --print-address=1 writes the address to standard output, where init reads it.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is needed (Debian package dbus)");
        while (!m_daemon.canReadLine())
            QVERIFY(m_daemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }
    void cleanup() {
        for (const QString& name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_names.clear();
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    // Both rows send the same text. Only a server that announces body-markup parses it, so only
    // there must the angle bracket and the ampersand be escaped; a plain server would show the
    // escapes themselves.
    void notifyCarriesTheMessage_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("expectedBody");
        const QString raw = QStringLiteral("记得交作业 <3 & 喝水");
        QTest::newRow("plain text") << QStringList{"body", "actions"} << raw;
        QTest::newRow("markup server")
            << QStringList{"body", "body-markup"} << QStringLiteral("记得交作业 &lt;3 &amp; 喝水");
    }
    void notifyCarriesTheMessage() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, expectedBody);
        NotificationService service;
        service.capabilities = capabilities;
        QDBusConnection serviceBus = connect();
        QVERIFY(
            serviceBus.registerObject(FreedesktopNotifier::kPath, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(FreedesktopNotifier::kService));

        FreedesktopNotifier notifier(connect());
        QVERIFY(runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("记得交作业 <3 & 喝水"), {})));
        QCOMPARE(service.calls.size(), 1);
        const NotificationService::Call& call = service.calls.first();
        QCOMPARE(call.appName, QStringLiteral("Tavi"));
        QCOMPARE(call.summary, QStringLiteral("Tavi"));
        QCOMPARE(call.body, expectedBody);
        // A replacesId of 0 asks for a new notification, and in the notification specification a
        // timeout of -1 leaves the display time to the server.
        QCOMPARE(call.replacesId, 0u);
        QVERIFY(call.actions.isEmpty());
        QCOMPARE(call.expireTimeout, -1);
    }

    // A notification with somewhere to go gets the default action (the click on it) where the server offers
    // actions; the server's ActionInvoked then runs its handler, once, and no other notification's.
    void defaultActionOpens_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("expectedActions");
        QTest::newRow("server with actions")
            << QStringList{"body", "actions"} << QStringList{"default", QStringLiteral("打开 Tavi")};
        QTest::newRow("server without actions") << QStringList{"body"} << QStringList();
    }
    void defaultActionOpens() {
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, expectedActions);
        NotificationService service;
        service.capabilities = capabilities;
        QDBusConnection serviceBus = connect();
        QVERIFY(
            serviceBus.registerObject(FreedesktopNotifier::kPath, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(FreedesktopNotifier::kService));

        FreedesktopNotifier notifier(connect());
        int opened = 0;
        QVERIFY(
            runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("喝水"), [&opened] { ++opened; })));
        QVERIFY(runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("没处可去"), {})));
        QCOMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls.at(0).actions, expectedActions);
        QVERIFY(service.calls.at(1).actions.isEmpty());

        auto invoke = [&](uint id, const QString& action) {
            QDBusMessage signal = QDBusMessage::createSignal(
                FreedesktopNotifier::kPath, FreedesktopNotifier::kService, QStringLiteral("ActionInvoked"));
            signal << id << action;
            QVERIFY(serviceBus.send(signal));
        };
        // Only the third signal may open anything: id 2 has no handler, other is not the default
        // action, and by the fourth the handler of id 1 has been used up.
        invoke(2, QStringLiteral("default"));
        invoke(1, QStringLiteral("other"));
        invoke(1, QStringLiteral("default"));
        invoke(1, QStringLiteral("default"));
        // Signals arrive in order: once the marker's handler ran, every earlier one was handled.
        if (expectedActions.isEmpty()) {
            QVERIFY(runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("标记"), {})));
            QCOMPARE(opened, 0);
        } else {
            QTRY_COMPARE(opened, 1);
            // The second default signal may still be on its way when opened first reaches 1. This
            // round trip brings it in, so the last check can catch a handler that ran twice.
            QVERIFY(runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("标记"), {})));
            QCOMPARE(opened, 1);
        }
    }

    void noServiceIsLogged() {
        LogCapture log;
        // The bus itself works here, but nobody has registered the service name, so the call gets
        // an error reply.
        FreedesktopNotifier notifier(connect());
        QVERIFY(!runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("喝水"), {})));
        QVERIFY(log.contains(QStringLiteral("[reminder] 没弹通知：通知服务没有应答（")));
        QVERIFY(log.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
    }

    void noBusIsLogged() {
        LogCapture log;
        FreedesktopNotifier notifier(QDBusConnection(QStringLiteral("never-connected")));
        QVERIFY(!runTask(notifier.show(QStringLiteral("Tavi"), QStringLiteral("喝水"), {})));
        QVERIFY(log.contains(QStringLiteral("[reminder] 没弹通知：连不上会话总线")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
