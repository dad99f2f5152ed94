/*
 * Prepares a userdata folder beside a program directory and installs it as the place for data and
 * preferences. The preparation tests try fresh, reused and contended folders with both kinds of
 * write probe, and expect nothing to be left inside. The two install tests change or check
 * process-wide state: the current data paths and the installed preferences storage. Qt Test runs
 * slots in declaration order and nothing here puts that state back, so the refused install has to
 * stay ahead of the successful one.
 */
#include "services/settings/prefs_store.h"
#include "services/storage/data_root.h"
#include "support/test_env.h"

#include "support/run_task.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace tavi;

class TestDataRoot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Either probe (the named one is what a file system without unnamed files gets) leaves the folder as it
    // found it, less the probe of earlier builds.
    void prepares_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("staleProbe");
        QTest::addColumn<bool>("unnamedProbe");
        for (const bool unnamed : {true, false}) {
            const char* probe = unnamed ? "" : ", named probe";
            QTest::addRow("created%s", probe) << false << false << unnamed;
            QTest::addRow("reused%s", probe) << true << false << unnamed;
            // A stale probe is paired only with an existing folder, because prepares() writes it
            // straight into userdata and could not open it otherwise.
            QTest::addRow("stale probe%s", probe) << true << true << unnamed;
        }
    }
    void prepares() {
        QFETCH(bool, existing);
        QFETCH(bool, staleProbe);
        QFETCH(bool, unnamedProbe);
        QTemporaryDir exeDir;
        const QString root = exeDir.filePath(QStringLiteral("userdata"));
        // Without this the folder is missing, and the call under test has to create it.
        if (existing)
            QDir().mkpath(root);
        // Leaving the block closes the file, so its content is on disk and no open handle can
        // hinder its removal.
        if (staleProbe) {
            QFile f(root + QStringLiteral("/.tavi-write-probe"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("stale content");
        }
        const auto got = tryPreparePortableRoot(exeDir.path(), unnamedProbe);
        QCOMPARE(got, std::optional<QString>(QDir(root).absolutePath()));
        QVERIFY(QDir(root).exists());
        QVERIFY(!QFile::exists(root + QStringLiteral("/.tavi-write-probe")));
        // Hidden is needed because a leftover dot file is hidden on Unix and would otherwise
        // escape the check.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void startsSideBySideAllKeepTheRoot_data() {
        QTest::addColumn<bool>("unnamedProbe");
        QTest::newRow("unnamed probe") << true;
        QTest::newRow("named probe") << false;
    }
    void startsSideBySideAllKeepTheRoot() {
        // Starts that overlap must not trip over each other's probe: each one that could write must come out
        // in portable mode, or it would read and write a different history.
        QFETCH(bool, unnamedProbe);
        QTemporaryDir exeDir;
        // Both workers add to this count, and the test thread judges it after they end, since a
        // QVERIFY inside a worker would only return from the lambda.
        std::atomic<int> refused{0};
        auto prepareMany = [&] {
            // Three hundred rounds per thread make overlapping probes likely; a single round could
            // easily miss the clash.
            for (int i = 0; i < 300; ++i) {
                if (!tryPreparePortableRoot(exeDir.path(), unnamedProbe))
                    ++refused;
            }
        };
        std::unique_ptr<QThread> a(QThread::create(prepareMany));
        std::unique_ptr<QThread> b(QThread::create(prepareMany));
        a->start();
        b->start();
        // The lambda refers to locals of this method, so both threads must have finished before it
        // goes on.
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QCOMPARE(refused.load(), 0);
        QCOMPARE(QDir(exeDir.filePath(QStringLiteral("userdata")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void fileInTheWayMeansPerUserMode() {
        QTemporaryDir exeDir;
        const QString root = exeDir.filePath(QStringLiteral("userdata"));
        // An empty regular file takes the folder's name, so no directory can be created there.
        QFile blocker(root);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        auto before = Preferences::installedStorage();
        test::LogCapture log;
        QVERIFY(!tavi::test::runTask(installPortableDataRootAt(exeDir.path())));
        // Checking the count first also guards first() below, which needs a non-empty list.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(QStringLiteral("便携数据目录不可用（") + root +
                                                QStringLiteral("）：")),
                 qPrintable(log.lines().first()));
        QCOMPARE(Preferences::installedStorage(), before);
        QVERIFY(!dynamic_cast<PortableDataPaths*>(&DataPaths::current()));
    }

    void installSwitchesLocationAndPreferences() {
        QTemporaryDir exeDir;
        const QString tempBefore = DataPaths::current().tempPath();
        test::LogCapture log;
        QVERIFY(tavi::test::runTask(installPortableDataRootAt(exeDir.path())));
        const QString root = QDir(exeDir.filePath(QStringLiteral("userdata"))).absolutePath();
        QCOMPARE(DataPaths::current().appDataPath(), root);
        QCOMPARE(DataPaths::current().tempPath(), tempBefore);
        // The cast gives null for any other kind of storage, so the check below has to come before
        // the pointer is used.
        auto* file = dynamic_cast<PreferencesFile*>(Preferences::installedStorage().get());
        QVERIFY(file);
        QCOMPARE(file->file(), root + QStringLiteral("/shared_preferences.json"));
        // Installing only names the preferences file; it must not create it.
        QVERIFY(!QFile::exists(file->file()));
        QVERIFY(log.contains(QStringLiteral("数据目录：") + root));
    }
};

QTEST_GUILESS_MAIN(TestDataRoot)
#include "tst_data_root.moc"
