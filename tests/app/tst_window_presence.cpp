/*
 * Drives a real window and tray object on the offscreen platform and checks when the window hides,
 * returns or ends the app. make() builds the window, the tray if wanted and the presence that
 * links them, and quitting is merely counted so the test process goes on. Tests then close the
 * window, emit the tray's signals, or let a second process or a notification call it up. The last
 * test joins this to the reminder delivery over a private message bus, with the notification
 * service played by an object in this process.
 */
#include "app/runtime/reminder_delivery.h"
#include "controllers/providers/chat_provider.h"
#include "services/desktop/single_instance.h"
#include "services/notify/freedesktop_notifier.h"
#include "services/storage/db_schema.h"
#include "services/storage/reminder_firing.h"
#include "services/storage/reminder_store.h"
#include "tray_icon.h"
#include "window_presence.h"

#include "support/fake_chat_backend.h"
#include "support/fake_wake_timer.h"
#include "support/run_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace tavi;
using namespace tavi::test;

namespace {

// Keeps the text and the click handler of each notice, so a test can count the notices and click
// on one later.
class RecordingNotifier : public DesktopNotifier {
public:
    QCoro::Task<bool> show(QString, QString body, OpenHandler onOpen) override {
        bodies << body;
        opens << std::move(onOpen);
        co_return true;
    }
    QStringList bodies;
    QList<OpenHandler> opens;
};

// The notification service of the session, answering as a desktop that lists actions does.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One entry for each Notify call, so its size is the number of notifications received.
    QList<QStringList> actions;

public Q_SLOTS:
    // Offering actions tells the notifier that this desktop can report a click on a notification.
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    // Called over the bus, so its name and parameter types have to match the notification
    // interface. The returned id is the new number of entries: the first notification gets 1,
    // which the click sent below refers to.
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList& a,
                const QVariantMap&, int) {
        actions << a;
        return uint(actions.size());
    }
};

} // namespace

// The window on the desktop: closed into the tray or for real, called up by the tray, by a later start on the
// same data folder and by a reminder's notification.
class TestWindowPresence : public QObject {
    Q_OBJECT

    QWindow* m_window = nullptr;
    // Stays null in the case without a tray, which make() also passes on to the presence.
    TrayIcon* m_tray = nullptr;
    std::shared_ptr<RecordingNotifier> m_notifier;
    std::unique_ptr<WindowPresence> m_presence;
    // Read through a callback when it is needed, so a test may still change it after make().
    bool m_closeToTray = true;
    int m_quits = 0;

    void make(bool withTray) {
        m_window = new QWindow();
        m_window->resize(400, 300);
        m_window->show();
        m_tray = withTray ? new TrayIcon() : nullptr;
        m_notifier = std::make_shared<RecordingNotifier>();
        m_presence = std::make_unique<WindowPresence>(
            m_window, m_tray, [this] { return m_closeToTray; }, m_notifier, [this] { ++m_quits; });
    }

private Q_SLOTS:
    void init() {
        m_closeToTray = true;
        m_quits = 0;
    }
    // The presence works with bare pointers to the tray and the window, so it goes first. The
    // pointers are then cleared, because a test that stops before make() would otherwise have the
    // old objects deleted a second time.
    void cleanup() {
        m_presence.reset();
        delete m_tray;
        delete m_window;
        m_tray = nullptr;
        m_window = nullptr;
    }

    void closing_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("closeToTray");
        QTest::addColumn<bool>("hidden"); // into the tray, the app running on
        QTest::newRow("tray, setting on") << true << true << true;
        QTest::newRow("tray, setting off") << true << false << false;
        // Nothing to come back from: the window closes and the app ends whatever the setting says.
        QTest::newRow("no tray") << false << true << false;
    }
    void closing() {
        QFETCH(bool, tray);
        QFETCH(bool, closeToTray);
        QFETCH(bool, hidden);
        make(tray);
        m_closeToTray = closeToTray;
        // close() gives false when the window turned the request down, which is how hiding into
        // the tray shows here.
        const bool closed = m_window->close();
        QCOMPARE(closed, !hidden);
        // The window is out of sight in both outcomes; what tells them apart is the result of
        // close() and the number of quits.
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_quits, hidden ? 0 : 1);
        QCOMPARE(m_notifier->bodies, hidden ? QStringList{WindowPresence::kHiddenNotice} : QStringList());
    }

    void onlyTheFirstHideIsAnnouncedAndItsClickBringsTheWindowBack() {
        make(true);
        m_window->close();
        QCOMPARE(m_notifier->bodies.size(), 1);
        m_notifier->opens.first()();
        QVERIFY(m_window->isVisible());
        m_window->close();
        // The window was hidden again by the close above, so the first click shows it and the
        // second hides it. That makes three hides in all, and still just the one notice from the
        // first.
        Q_EMIT m_tray->clicked();
        Q_EMIT m_tray->clicked();
        QCOMPARE(m_notifier->bodies.size(), 1);
        QCOMPARE(m_quits, 0);
    }

    void trayClickAndMenu() {
        make(true);
        Q_EMIT m_tray->clicked();
        QVERIFY(!m_window->isVisible());
        Q_EMIT m_tray->clicked();
        QVERIFY(m_window->isVisible());
        // A minimised window is out of view: the click brings it up rather than hiding it.
        m_window->setWindowStates(Qt::WindowMinimized);
        Q_EMIT m_tray->clicked();
        QVERIFY(m_window->isVisible());
        QVERIFY(!(m_window->windowStates() & Qt::WindowMinimized));
        // Unlike a click, which switches between the two, the menu's open entry is there to bring
        // the window up.
        m_window->hide();
        Q_EMIT m_tray->openRequested();
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_quits, 0);
        Q_EMIT m_tray->quitRequested();
        QCOMPARE(m_quits, 1);
    }

    void laterStartOnTheFolderBringsTheWindowUp() {
        make(true);
        // Minimised and hidden together, so activation has to undo both for the checks at the end
        // to hold.
        m_window->setWindowStates(Qt::WindowMinimized);
        m_window->hide();
        QTemporaryDir folder;
        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(), SingleInstance::Claim::Running);
        // Connected before the second process starts, so that its call cannot arrive unheard.
        connect(&instance, &SingleInstance::activationRequested, m_presence.get(), &WindowPresence::activate);
        QProcess second;
        second.start(QStringLiteral(TAVI_INSTANCE_CLAIMER), {folder.path()});
        // Polls instead of blocking in waitForFinished(), because this process has to keep
        // handling events to answer the second one's call.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 5000);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(m_window->isVisible());
        QVERIFY(!(m_window->windowStates() & Qt::WindowMinimized));
    }

    // The whole way of a reminder while the window is in the tray: fired from the database, announced on the
    // session's notification service with a default action, and the click on it brings the window up at the
    // reminder's message.
    void reminderWhileHiddenOpensTheWindowAtItsMessage() {
        // A bus of its own keeps the test off the user's desktop. The daemon stays in the
        // foreground, so that killing this process really ends it, and prints its address on
        // standard output.
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        QVERIFY2(daemon.waitForStarted(), "dbus-daemon is needed (Debian package dbus)");
        // The address may arrive in pieces, so this waits for a complete line before reading it.
        while (!daemon.canReadLine())
            QVERIFY(daemon.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        {
            QDBusConnection serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("service"));
            NotificationService service;
            // The object is registered before the name, so whoever finds the service can already
            // call it.
            QVERIFY(serviceBus.registerObject(FreedesktopNotifier::kPath, &service,
                                              QDBusConnection::ExportAllSlots));
            QVERIFY(serviceBus.registerService(FreedesktopNotifier::kService));

            QTemporaryDir dir;
            auto db = Database::open(dir.filePath(QStringLiteral("tavi.db")), DbSchema::openOptions());
            auto reminders = std::make_shared<SqliteReminderStore>(db);
            auto messages = std::make_shared<SqliteMessageStore>(db);
            // These two take rows 0 and 1, which puts the reminder's message at row 2.
            messages->append({ChatMessage::user(QStringLiteral("一小时后提醒我喝水")),
                              ChatMessage::assistant(QStringLiteral("好的。"))});
            ChatProvider chat(std::make_shared<FakeChatBackend>(), messages);
            runTask(chat.load());
            FakeClock clock;
            reminders->save(Reminder::create(clock.now.addSecs(60), QStringLiteral("该喝水了"),
                                             clock.now.addSecs(-3600), QString()));

            make(true);
            // The notice about hiding goes to the recording notifier and not onto the bus, so the
            // service counts the reminder alone.
            m_window->close();
            QVERIFY(!m_window->isVisible());
            auto wake = std::make_unique<FakeWakeTimer>();
            FakeWakeTimer* timer = wake.get();
            // Uses a second connection under its own name, so the call and the click really travel
            // over the bus. Being declared after the chat, the delivery is destroyed before it.
            ReminderDelivery delivery(reminders, std::make_shared<SqliteReminderFiring>(db),
                                      std::make_shared<FreedesktopNotifier>(
                                          QDBusConnection::connectToBus(address, QStringLiteral("app"))),
                                      &chat, clock.function(), std::move(wake),
                                      std::make_unique<FakeWakeTimer>());
            // The handler gets the id of the message and not a row, so the chat looks up the place
            // when the click comes.
            delivery.setOpenAt([&](const QString& id) {
                m_presence->activate();
                chat.reveal(id);
            });
            QSignalSpy reveal(&chat, &ChatProvider::revealRequested);
            delivery.start();
            clock.now = clock.now.addSecs(60);
            timer->fire();
            // The call goes out over the bus and back into this same process, so events have to be
            // handled before it arrives.
            QTRY_COMPARE(service.actions.size(), 1);
            QCOMPARE(service.actions.first(),
                     (QStringList{QStringLiteral("default"), QStringLiteral("打开 Tavi")}));
            // A notification alone must leave the window in the tray; it is the click that brings
            // it up.
            QVERIFY(!m_window->isVisible());
            // The reminder's message is the third row; more comes after it before the click.
            chat.deliverReminder(ChatMessage::assistant(QStringLiteral("后来的话")));

            // Plays the desktop's side of a click: the signal names notification 1 and its default
            // action, matching what Notify returned and was given.
            QDBusMessage clicked = QDBusMessage::createSignal(
                FreedesktopNotifier::kPath, FreedesktopNotifier::kService, QStringLiteral("ActionInvoked"));
            clicked << uint(1) << QStringLiteral("default");
            QVERIFY(serviceBus.send(clicked));
            QTRY_VERIFY(m_window->isVisible());
            QCOMPARE(reveal.size(), 1);
            // Row 2 although row 3 has been added since: the click leads to the reminder's own
            // message, not to the latest one.
            QCOMPARE(reveal.first().first().toInt(), 2);
            chat.dispose();
        }
        // Done outside the block, when the connection objects in it are gone, as a copy still in
        // use would keep the connection open. The daemon goes last.
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        daemon.kill();
        daemon.waitForFinished();
    }
};

int main(int argc, char* argv[]) {
    // Has to be set before the application object exists, since the platform is chosen while that
    // is being built. Windows need a QGuiApplication, hence a main of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestWindowPresence test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_presence.moc"
