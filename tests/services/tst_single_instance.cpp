#include "services/desktop/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// A claimer process on a folder; killed at the end of the test if still running.
class Claimer {
public:
    explicit Claimer(const QString& folder) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TAVI_INSTANCE_CLAIMER), {folder});
    }
    ~Claimer() {
        process.kill();
        process.waitForFinished();
    }
    // The first line it printed.
    QString answer() {
        while (!process.canReadLine() && process.waitForReadyRead(10000))
            ;
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    QProcess process;
};

} // namespace

// Two processes on data folders: the lock decides who runs, the local socket carries the hand-over.
class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;

    QString newFolder() {
        const QString path = m_dir.filePath(QStringLiteral("data-%1").arg(++m_folders));
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void laterStartHandsOver_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("same path") << false;
        // The lock file is the same file, and the socket's name comes from the canonical path.
        QTest::newRow("through a symbolic link") << true;
    }
    void laterStartHandsOver() {
        QFETCH(bool, throughLink);
        const QString folder = newFolder();
        SingleInstance first(folder);
        QCOMPARE(first.claim(), SingleInstance::Claim::Running);
        QSignalSpy asked(&first, &SingleInstance::activationRequested);

        QString path = folder;
        if (throughLink) {
            path = folder + QStringLiteral("-link");
            QVERIFY(QFile::link(folder, path));
        }
        Claimer second(path);
        // The claimer waits for the answer, which this event loop gives.
        QTRY_VERIFY_WITH_TIMEOUT(second.process.state() == QProcess::NotRunning, 5000);
        QCOMPARE(second.answer(), QStringLiteral("handed-over"));
        QCOMPARE(second.process.exitCode(), 0);
        QCOMPARE(asked.size(), 1);
    }

    void foldersSideBySideBothRun() {
        SingleInstance first(newFolder());
        QCOMPARE(first.claim(), SingleInstance::Claim::Running);
        Claimer other(newFolder());
        QCOMPARE(other.answer(), QStringLiteral("running"));
        QCOMPARE(other.process.state(), QProcess::Running);
    }

    void lockOfAKilledProcessIsTakenOver() {
        const QString folder = newFolder();
        {
            Claimer holder(folder);
            QCOMPARE(holder.answer(), QStringLiteral("running"));
            QVERIFY(QFile::exists(QDir(folder).filePath(SingleInstance::kLockName)));
            // SIGKILL: no chance to remove the lock file or the socket.
            holder.process.kill();
            QVERIFY(holder.process.waitForFinished());
        }
        QVERIFY(QFile::exists(QDir(folder).filePath(SingleInstance::kLockName)));
        SingleInstance next(folder);
        QCOMPARE(next.claim(), SingleInstance::Claim::Running);
        QVERIFY2(next.failure().isEmpty(), qPrintable(next.failure()));
        // The leftover socket was replaced: a later start reaches this one.
        QSignalSpy asked(&next, &SingleInstance::activationRequested);
        Claimer later(folder);
        QTRY_VERIFY_WITH_TIMEOUT(later.process.state() == QProcess::NotRunning, 5000);
        QCOMPARE(later.answer(), QStringLiteral("handed-over"));
        QCOMPARE(asked.size(), 1);
    }

    void heldLockWithoutAnAnswerIsRefused() {
        const QString folder = newFolder();
        // A live holder that listens nowhere.
        QLockFile lock(QDir(folder).filePath(SingleInstance::kLockName));
        QVERIFY(lock.tryLock(0));
        QElapsedTimer took;
        took.start();
        Claimer second(folder);
        QVERIFY(second.process.waitForFinished(10000));
        const QString answer = second.answer();
        QCOMPARE(second.process.exitCode(), 3);
        QVERIFY2(answer.startsWith(QStringLiteral("no-answer: 数据目录已被另一个 Tavi 占用")),
                 qPrintable(answer));
        QVERIFY(took.elapsed() >= SingleInstance::kAnswerLimit.count());
    }

    void folderWithoutRoomForALockIsReported() {
        SingleInstance instance(m_dir.filePath(QStringLiteral("never-made")));
        QCOMPARE(instance.claim(), SingleInstance::Claim::Unavailable);
        QVERIFY(instance.failure().contains(QStringLiteral("数据目录锁不上")));
    }

    void serverNameFollowsTheFolder() {
        const QString a = newFolder();
        const QString b = newFolder();
        QVERIFY(QFile::link(a, a + QStringLiteral("-alias")));
        const QString name = SingleInstance::serverName(a);
        QCOMPARE(SingleInstance::serverName(a + QStringLiteral("-alias")), name);
        QCOMPARE(SingleInstance::serverName(a + QStringLiteral("/")), name);
        QVERIFY(SingleInstance::serverName(b) != name);
        // Socket paths are short on Linux (the temporary folder comes in front).
        QVERIFY(name.size() <= 21);
        QVERIFY(name.startsWith(QStringLiteral("tavi-")));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
