// How the desktop driver's start goes wrong, and that it never takes the app down with it. The browser is
// played by a sleeping process plus the in-process HTTP server wherever a fault must be forced; the cases
// about the port file use the real Chromium.

#include "core/browser/browser_exception.h"
#include "core/util/waiters.h"
#include "services/browser/cdp_browser_driver.h"
#include "support/run_task.h"
#include "support/test_browser.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

using namespace tavi;
using namespace std::chrono_literals;
using tavi::test::Response;
using tavi::test::runTask;

namespace {

// The driver names the profile folder only in the browser's command line, so a played browser has
// to pick it out of the arguments. Without the switch the result is empty.
QString profileFrom(const QStringList& arguments) {
    for (const QString& a : arguments) {
        // The switch with its equals sign is 16 characters long, so "--user-data-dir=/tmp/p" gives
        // "/tmp/p". Change the prefix and the offset below must change with it.
        if (a.startsWith(QStringLiteral("--user-data-dir=")))
            return a.mid(16);
    }
    return {};
}

// Plays the browser's part in the start: it leaves its debugging port in this file inside the
// profile. The file is closed on return, so the whole content is on disk before the caller goes
// on. A failed write ends the test program, because a QVERIFY cannot leave a process starter that
// must return a process.
void writePortFile(const QString& profile, const QByteArray& content) {
    QFile file(QDir(profile).filePath(QStringLiteral("DevToolsActivePort")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the port file");
}

// Gives a port number nobody serves: the system picks a free port for the probe, and the probe
// stops listening on return. Connecting to it is then refused at once instead of running into a
// time limit.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes away
}

// JSON written with single quotes, to keep the tables readable.
QString q(const char* json) {
    // Every single quote is turned, also inside values, so the tables cannot hold an apostrophe in
    // their text.
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// The permission bits of a file, as chmod writes them.
int modeOf(const QString& path) {
    // The mask drops the file type, so a directory with st_mode 040700 yields 0700. A path that
    // cannot be examined yields -1, which equals no real mode and so fails the comparison.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Signal 0 delivers nothing and only asks whether the process exists. Ids of 0 and below are
// refused first, since kill would take them for process groups. An ended child still counts as
// alive until its parent has collected it, so callers poll for the end.
bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Windows' commands played here: "taskkill /F /T /PID n" ends the process group n, as taskkill ends the tree.
class TaskkillRunner : public CommandRunner {
public:
    // Every command is answered at once with exit code 0, whatever it is, and the time limit is
    // ignored. Only taskkill has a real effect.
    QCoro::Task<std::optional<CommandResult>> run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds) override {
        // Program and arguments become one line, such as "taskkill /F /T /PID 4242", which the
        // test looks up as a whole.
        calls << (QStringList{program} + arguments).join(QLatin1Char(' '));
        // The four arguments are /F, /T, /PID and the id, so the last one is the process. The
        // minus sign addresses the group of that number, which works only if the started process
        // leads its own group.
        if (program == QStringLiteral("taskkill") && arguments.size() == 4)
            ::kill(-pid_t(arguments.last().toLongLong()), SIGKILL);
        co_return CommandResult{0, "SUCCESS", {}};
    }
    QStringList calls;
};

// The job-object calls, recorded; the first job cannot be made when told so.
class RecordingJobs : public JobObjectApi {
public:
    // Fails on the first call and succeeds from the second on, so one driver can be led through
    // both outcomes in two starts.
    std::optional<Handle> createKillOnCloseJob(QString& error) override {
        calls << QStringLiteral("create");
        // The exchange reads the flag and clears it in one step; without the clearing, the second
        // start would fail too.
        if (std::exchange(failFirstCreate, false)) {
            // This text must come back word for word at the end of the driver's log line, which
            // shows that the system's own message is passed on.
            error = QStringLiteral("拒绝访问。");
            return std::nullopt;
        }
        // The number itself means nothing; it only has to turn up again in the recorded "assign 7
        // ..." line, proving that the job just made is the one used.
        return Handle(7);
    }
    std::optional<QString> assignProcess(Handle job, qint64 pid) override {
        calls << QStringLiteral("assign %1 %2").arg(job).arg(pid);
        return std::nullopt;
    }
    QStringList calls;
    bool failFirstCreate = true;
};

// Returns the message an operation is refused with, or an empty string if it goes through, so that
// comparing with the expected reason fails in that case. Nothing needs to listen at the address,
// as the callers use drivers that never became ready.
QString operationError(CdpBrowserDriver& driver) {
    try {
        runTask(driver.open(QStringLiteral("http://127.0.0.1/")));
    } catch (const BrowserException& e) {
        return e.message();
    }
    return {};
}

} // namespace

// Each driver case builds its own driver on its own temporary folder, replaces the steps of the
// start it wants to control (search, temporary folder, process starter) and then runs warmUp. A
// failed start does not throw: it shows in isReady, unavailableReason and the log, and later
// operations repeat the reason. Most checks after that are about leftovers: no profile folder and
// no process may remain.
class TestBrowserWarmUp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fix the order of preference: a blank or web page first, then a page of the browser
    // itself, and nothing at all if no page can be connected to.
    void pickPageTarget_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("expected");
        // The better page stands second here and in the next row, so simply taking the first entry
        // would fail.
        const QString newTabAndBlank =
            q("[{'type':'page','url':'chrome://newtab/','webSocketDebuggerUrl':'ws://n'}, "
              "{'type':'page','url':'about:blank','webSocketDebuggerUrl':'ws://b'}]");
        const QString browserPageAndWeb =
            q("[{'type':'page','url':'edge://newtab/','webSocketDebuggerUrl':'ws://n'}, "
              "{'type':'page','url':'https://example.org/','webSocketDebuggerUrl':'ws://w'}]");
        // The worker has the preferred address and stands first, yet must lose: the type is
        // decided before the address.
        const QString onlyOther =
            q("[{'type':'service_worker','url':'about:blank','webSocketDebuggerUrl':'ws://s'}, "
              "{'type':'page','url':'chrome://version/','webSocketDebuggerUrl':'ws://v'}]");
        // A socket address may be null or absent, and entries may not even be objects; each of
        // these must be passed over without an error.
        const QString noSockets = q("[{'type':'page','url':'about:blank','webSocketDebuggerUrl':null}, "
                                    "{'type':'page','url':'about:blank'}, 'odd', 3]");
        QTest::newRow("about:blank beats a new-tab page") << newTabAndBlank << "ws://b";
        QTest::newRow("a web page beats a browser page") << browserPageAndWeb << "ws://w";
        QTest::newRow("any page when nothing better") << onlyOther << "ws://v";
        QTest::newRow("pages without a socket do not count") << noSockets << "";
        QTest::newRow("not a list") << q("{'type':'page'}") << "";
    }

    void pickPageTarget() {
        QFETCH(QString, list);
        QFETCH(QString, expected);
        // The qualified name is needed because this slot has the same name and would hide the free
        // function. The parsed value is dereferenced unchecked, so every row has to be valid JSON.
        // An empty expectation stands for no target.
        QCOMPARE(tavi::pickPageTarget(*parseJson(list)).value_or(QString()), expected);
    }

    // The two rows differ in whether the search suspends. If it does not, the first warmUp is
    // finished before the second is called; if it does, the second arrives in the middle of the
    // first.
    void noBrowserInstalled_data() {
        QTest::addColumn<bool>("searchSuspends");
        QTest::newRow("search answers at once") << false;
        QTest::newRow("search takes a while") << true;
    }

    void noBrowserInstalled() {
        QFETCH(bool, searchSuspends);
        QTemporaryDir temp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        int starts = 0;
        driver->setFindExecutable([searchSuspends]() -> QCoro::Task<std::optional<QString>> {
            if (searchSuspends)
                co_await QCoro::sleepFor(20ms);
            co_return std::nullopt;
        });
        // Counts the starts and hands back no process; the count has to stay at 0, since there is
        // nothing to start.
        driver->setProcessStarter([&starts](const QString&, const QStringList&, const QProcessEnvironment&) {
            ++starts;
            return std::unique_ptr<QProcess>();
        });
        // Before any warm-up the driver already counts as unavailable, with a general reason that
        // the failed search later replaces by a precise one.
        QVERIFY(!driver->isReady());
        QCOMPARE(driver->unavailableReason().value_or(QString()), QStringLiteral("浏览器现在用不了。"));

        // Two callers at once share one start.
        auto first = driver->warmUp();
        // A QCoro task begins running when it is called, not when it is awaited, so in the
        // suspending row the first search is still waiting at this point.
        auto second = driver->warmUp();
        runTask(std::move(first));
        runTask(std::move(second));
        // A call after the failure must not search again either.
        runTask(driver->warmUp());

        const QString reason = QStringLiteral("这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。");
        // Comparing the whole log shows that three calls led to one attempt: a second search would
        // have added the same line once more.
        QCOMPARE(log, QStringList{reason});
        QCOMPARE(starts, 0);
        QCOMPARE(driver->unavailableReason().value_or(QString()), reason);
        QCOMPARE(operationError(*driver), reason);
        // The profile folder may be made only after a browser is found, so here the base folder
        // stays untouched.
        QVERIFY(QDir(temp.path()).isEmpty());
    }

    void driverGoneMidWarmUp_data() {
        QTest::addColumn<bool>("atSearch"); // else while the temporary folder is asked for
        QTest::newRow("while the browser is looked for") << true;
        QTest::newRow("while the temporary folder is asked for") << false;
    }

    void driverGoneMidWarmUp() {
        // The app closes during a slow start: the warm-up goes on alone, and once its wait ends it must leave
        // the gone driver alone (no log line, no profile folder, no browser), and whoever waited is let go.
        QFETCH(bool, atSearch);
        QTemporaryDir temp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        // The closures own the gate together with the test, so it stays valid for whichever of
        // them outlives the others.
        auto gate = std::make_shared<Waiters>();
        const QString base = temp.path();
        // Only one of the two steps waits at the gate, chosen by the row; the other answers at
        // once. That decides at which point of the start the driver disappears.
        driver->setFindExecutable([gate, atSearch]() -> QCoro::Task<std::optional<QString>> {
            if (atSearch)
                co_await gate->wait();
            co_return QStringLiteral("/nonexistent/chrome");
        });
        driver->setTempDirectory([gate, atSearch, base]() -> QCoro::Task<QString> {
            if (!atSearch)
                co_await gate->wait();
            co_return base;
        });
        int starts = 0;
        driver->setProcessStarter([&starts](const QString&, const QStringList&, const QProcessEnvironment&) {
            ++starts;
            return std::unique_ptr<QProcess>();
        });

        QCoro::Task<> waiting = driver->warmUp();
        // Proves that the warm-up has reached the gate. Otherwise the driver would be dropped
        // before or after the step the row is about, and the case would show nothing.
        QVERIFY(!gate->empty());
        // The order matters: the driver goes first, then the gate opens, so the rest of the
        // warm-up runs with its driver already gone.
        driver.reset();
        gate->wakeAll();
        // The caller's task must still finish although its driver no longer exists; the limit is
        // there for a waiter that is never woken.
        runTask(std::move(waiting), 10s);
        QVERIFY2(log.isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(starts, 0);
        QVERIFY(QDir(temp.path()).isEmpty());
    }

    // Each row breaks the start one step later than a browser that never opens its port: the list
    // cannot be fetched, is no list, names no page, or names a page whose socket is dead.
    // Expectations ending in an open bracket leave out the network error that follows, as its
    // wording varies.
    void startFailures_data() {
        QTest::addColumn<QString>("listBody"); // what /json/list answers; "<closed>" for a port nobody serves
        QTest::addColumn<QString>("expected");
        QTest::newRow("list is an object")
            << q("{'pages':[]}") << "浏览器起不来：/json/list 返回的不是列表。";
        QTest::newRow("list is not JSON") << "<html>"
                                          << "浏览器起不来：/json/list 返回的不是列表。";
        const QString noPage =
            q("[{'type':'service_worker','url':'about:blank','webSocketDebuggerUrl':'ws://x/y'}]");
        // The placeholder takes a closed port, so the list looks perfect and only the connection
        // to the page fails.
        const QString deadPage =
            q("[{'type':'page','url':'about:blank','webSocketDebuggerUrl':'ws://127.0.0.1:%1/p'}]");
        QTest::newRow("no page in the list") << noPage << "浏览器起不来：浏览器里一个页面都没有。";
        QTest::newRow("debugging port unreachable") << "<closed>"
                                                    << "浏览器起不来：连不上浏览器的调试端口（";
        QTest::newRow("page socket unreachable")
            << deadPage.arg(closedPort()) << "浏览器起不来：连不上浏览器页面（";
    }

    void startFailures() {
        QFETCH(QString, listBody);
        QFETCH(QString, expected);
        test::TestHttpServer devtools;
        devtools.route(QStringLiteral("/json/list"),
                       Response(200).contentType("application/json").body(listBody.toUtf8()));
        const quint16 port = listBody == QStringLiteral("<closed>") ? closedPort() : devtools.port();

        QTemporaryDir temp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        driver->setFindExecutable(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/fake/browser"); });
        QString profile;
        qint64 pid = 0;
        // Plays a browser that has opened its port: the file is written first, then a harmless
        // process stands in for the running browser, so the driver goes straight on to asking for
        // the list.
        driver->setProcessStarter(
            [&](const QString&, const QStringList& arguments, const QProcessEnvironment&) {
                profile = profileFrom(arguments);
                // The first line is the port, the second the path of the browser's own socket, as
                // in "9222", then "/devtools/browser/x".
                writePortFile(profile, QByteArray::number(port) + "\n/devtools/browser/x\n");
                auto process = startBrowserProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
                process->waitForStarted();
                pid = process->processId();
                return process;
            });

        runTask(driver->warmUp());
        QVERIFY(!driver->isReady());
        const QString reason = driver->unavailableReason().value_or(QString());
        // The reason carries the details of the failure after the expected beginning, so only the
        // beginning is compared; the log and the refused operation must repeat it in full.
        QVERIFY2(reason.startsWith(expected), qPrintable(reason));
        QVERIFY(log.contains(reason));
        QCOMPARE(operationError(*driver), reason);
        // Nothing of the failed start is left behind.
        QVERIFY(!QFileInfo::exists(profile));
        // The process ends in its own time after being told to, hence the polling. Left alone it
        // would sleep for 30 seconds, well past the default wait of QTRY_VERIFY.
        QTRY_VERIFY(!processAlive(pid));
        QCOMPARE(driver->browserProcessId(), 0);
    }

    // The Windows path through the driver: each browser is tied to the job right after it starts, its
    // temporary files are pointed into its profile, and a failed start ends its tree with taskkill.
    void windowsStartTiesTheBrowserToTheJob() {
        auto runner = std::make_shared<TaskkillRunner>();
        auto jobs = std::make_shared<RecordingJobs>();
        // The Windows rules run unchanged on this machine; only the command runner and the job
        // calls beneath them are replaced, which is what lets the test read the exact calls.
        auto platform =
            std::make_shared<WindowsBrowserPlatform>(runner, isExistingFile, environmentValue, jobs);
        QTemporaryDir temp;
        QStringList log;
        auto driver = std::make_shared<CdpBrowserDriver>(platform);
        driver->setLog([&log](const QString& line) { log << line; });
        driver->setTempDirectory([root = temp.path()]() -> QCoro::Task<QString> { co_return root; });
        driver->setFindExecutable([]() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
        });
        // The sleeping process never writes a port file, so each start fails when this time is up;
        // a short limit keeps the two rounds quick.
        driver->setDebugPortTimeLimit(300ms);
        QList<qint64> pids;
        QStringList profiles;
        QList<QProcessEnvironment> environments;
        driver->setProcessStarter(
            [&](const QString&, const QStringList& arguments, const QProcessEnvironment& environment) {
                profiles << profileFrom(arguments);
                environments << environment;
                auto process = startBrowserProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
                pids << process->processId();
                return process;
            });

        // prepare comes before each warmUp because a failed start is not repeated within the same
        // run. The first round meets the job that cannot be made, the second the one that can.
        for (int run = 0; run < 2; ++run) {
            QVERIFY(runTask(driver->prepare()));
            runTask(driver->warmUp());
            QVERIFY(!driver->isReady());
        }
        QCOMPARE(pids.size(), 2);
        // In the first round nothing is assigned, as there is no job, yet the browser is still
        // started. The failure is not remembered: the second round asks for a job again and ties
        // the second process to it.
        QCOMPARE(jobs->calls,
                 (QStringList{"create", "create", QStringLiteral("assign 7 %1").arg(pids.at(1))}));
        QVERIFY(log.contains(QStringLiteral("浏览器没能跟 Tavi 绑在一起，Tavi 意外退出时它会留下："
                                            "作业对象建不起来：拒绝访问。")));
        for (int i = 0; i < 2; ++i) {
            // The folder lies inside the profile, so removing the profile removes the browser's
            // temporary files as well.
            const QString inside = QDir::toNativeSeparators(profiles.at(i) + QStringLiteral("/tmp"));
            QCOMPARE(environments.at(i).value(QStringLiteral("TMP")), inside);
            QCOMPARE(environments.at(i).value(QStringLiteral("TEMP")), inside);
            QVERIFY(runner->calls.contains(QStringLiteral("taskkill /F /T /PID %1").arg(pids.at(i))));
            QTRY_VERIFY(!processAlive(pids.at(i)));
            QVERIFY(!QFileInfo::exists(profiles.at(i)));
        }
    }

    // A profile too deep for the browser's socket path: the browser keeps the system's temporary folder
    // rather than failing to start.
    void deepProfileKeepsTheSystemTempFolder() {
        QTemporaryDir temp(test::shortTempTemplate());
        // This only builds the name and creates nothing; the driver has to make the folder itself.
        const QString deep = temp.filePath(QStringLiteral("a-folder-name-long-enough-to-matter"));
        QStringList log;
        auto driver = test::makeTestBrowserDriver(deep, &log);
        QProcessEnvironment given;
        // Keeps a copy of the environment the browser is given and then starts it for real, so the
        // test sees both the settings and that the browser works with them.
        driver->setProcessStarter([&given](const QString& executable, const QStringList& arguments,
                                           const QProcessEnvironment& env) {
            given = env;
            return startBrowserProcess(executable, test::headlessBrowserSwitches() + arguments, env);
        });
        runTask(driver->warmUp());
        QVERIFY2(driver->isReady(), qPrintable(log.join(QLatin1Char('\n'))));
        // Empty means that no folder of its own was given to the browser.
        QCOMPARE(driver->browserTempDirectory(), QString());
        // TMPDIR must be passed on as the test itself has it; where it is not set, both sides are
        // empty.
        QCOMPARE(given.value(QStringLiteral("TMPDIR")),
                 QProcessEnvironment::systemEnvironment().value(QStringLiteral("TMPDIR")));
        QVERIFY(log.contains(QStringLiteral("临时目录的路径太长，浏览器的临时文件只能放在系统临时目录：") +
                             driver->profileDirectory() + QStringLiteral("/tmp")));
        runTask(driver->close());
        QVERIFY(QDir(deep).isEmpty());
    }

    void browserExitsDuringWarmUp() {
        QTemporaryDir temp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        driver->setFindExecutable(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/fake/browser"); });
        // The limit appears in the message in seconds, so 1000 ms is what the "1 秒" below comes
        // from.
        driver->setDebugPortTimeLimit(1000ms);
        driver->setProcessStarter([](const QString&, const QStringList&, const QProcessEnvironment&) {
            return startBrowserProcess(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("exit 3")});
        });
        runTask(driver->warmUp());
        // The reason speaks of the port that never opened, while the early exit and its code 3 go
        // to the log. Both are needed to tell a crash from a slow browser.
        QCOMPARE(driver->unavailableReason().value_or(QString()),
                 QStringLiteral("浏览器起不来：浏览器起来了，但调试端口 1 秒都没打开。"));
        QVERIFY(log.contains(QStringLiteral("浏览器进程提前退出了（退出码 3）")));
        QVERIFY(QDir(temp.path()).isEmpty());
    }

    void browserThatCannotStart() {
        QTemporaryDir temp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        driver->setFindExecutable(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/nonexistent/chrome"); });
        runTask(driver->warmUp());
        QVERIFY(!driver->isReady());
        // Only the beginning is compared, since the rest depends on how the system words a missing
        // program.
        QVERIFY(driver->unavailableReason().value_or(QString()).startsWith(QStringLiteral("浏览器起不来：")));
        QVERIFY(QDir(temp.path()).isEmpty());
    }

    void profileFolderIsPrivateAndUnguessable() {
        // Two starts at the same moment: each folder is the owner's alone and its name cannot be foretold
        // from the clock.
        QTemporaryDir temp;
        QStringList made;
        // Both folders are made by the same process within the same instant, so neither the
        // process id nor the time can be what tells them apart.
        for (int i = 0; i < 2; ++i)
            made << makePrivateProfileDirectory(temp.path());
        QVERIFY(made.at(0) != made.at(1));
        const QString pid = QString::number(QCoreApplication::applicationPid());
        for (const QString& path : made) {
            const QFileInfo info(path);
            QVERIFY(info.isDir());
            // The profile holds cookies and the debugging port, so no other user may even list it.
            QCOMPARE(modeOf(path), 0700);
            QVERIFY2(info.fileName().startsWith(QStringLiteral("pondle-browser-") + pid + QLatin1Char('-')),
                     qPrintable(info.fileName()));
            // The literal with two dashes counts both separators at once: with process id 4242
            // that is 16 + 4 = 20 characters, so the name needs at least 21, meaning something
            // follows the last dash.
            QVERIFY(info.fileName().size() > QStringLiteral("pondle-browser--").size() + pid.size());
        }
    }

    void staleProfilesAreRemovedAtTheNextStart() {
        QTemporaryDir temp;
        // A process that has ended: its id names a dead owner.
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForStarted());
        // The id has to be read while the process is still known, since QProcess reports 0 after
        // it has finished. Waiting for the end then collects the process, so the id no longer
        // names a running one.
        const QString dead = QString::number(gone.processId());
        QVERIFY(gone.waitForFinished());
        const QString alive = QString::number(QCoreApplication::applicationPid());
        // Puts a file two levels down, so a removal that only handles empty folders would not
        // pass. It also returns the path for the checks below.
        auto folder = [&](const QString& name) {
            const QString path = temp.filePath(name);
            QDir().mkpath(path + QStringLiteral("/Default"));
            QFile f(path + QStringLiteral("/Default/Cookies"));
            f.open(QIODevice::WriteOnly);
            return path;
        };
        const QString deadOwner =
            folder(QStringLiteral("pondle-browser-") + dead + QStringLiteral("-a1B2c3"));
        const QString liveOwner =
            folder(QStringLiteral("pondle-browser-") + alive + QStringLiteral("-d4E5f6"));
        // The name says the owner is dead, but the lock says a browser still uses the folder; the
        // lock has to win.
        const QString heldByBrowser =
            folder(QStringLiteral("pondle-browser-") + dead + QStringLiteral("-g7H8i9"));
        // Chromium's lock is a symbolic link whose target is a host name and a process id, not a
        // file. The link points to nothing that exists, so it has to be read as a link rather than
        // followed. The id used is this test's own, which is certainly running.
        QVERIFY(QFile::link(QStringLiteral("somehost-") + alive,
                            heldByBrowser + QStringLiteral("/SingletonLock")));
        // This older form of name carries no process id to ask about, so the age of the folder
        // decides.
        const QString oldBuild = folder(QStringLiteral("pondle-browser-1700000000000-1"));
        const std::time_t anHourAgo = std::time(nullptr) - 3600;
        const utimbuf times{anHourAgo, anHourAgo};
        // Set only after the content was made, because creating "Default" inside renews the
        // folder's modification time.
        QCOMPARE(::utime(QFile::encodeName(oldBuild).constData(), &times), 0);
        // Same form of name, but changed just now, so it may belong to a running program and must
        // stay.
        const QString freshOldBuild = folder(QStringLiteral("pondle-browser-1700000000001"));
        // Shares only the first word of the prefix; anything not named like a browser profile is
        // none of the driver's business.
        const QString unrelated = folder(QStringLiteral("pondle-notes"));

        // The next start cleans up before it makes its own folder (this one fails to start a browser).
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        driver->setFindExecutable(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/nonexistent/chrome"); });
        runTask(driver->warmUp());

        QVERIFY(!QFileInfo::exists(deadOwner));
        QVERIFY(!QFileInfo::exists(oldBuild));
        QVERIFY(QFileInfo::exists(liveOwner + QStringLiteral("/Default/Cookies")));
        QVERIFY(QFileInfo::exists(heldByBrowser + QStringLiteral("/Default/Cookies")));
        QVERIFY(QFileInfo::exists(freshOldBuild));
        QVERIFY(QFileInfo::exists(unrelated));
        // The two are the dead owner's folder and the old one. The four others stay, and the
        // folder of this failed start is not counted.
        QVERIFY(log.contains(QStringLiteral("清掉了 2 个以前留下的浏览器临时目录")));
    }

    // Both rows are states in which the file exists but holds no port to connect to; existence
    // alone must not end the wait.
    void portFileReadOnlyOnceItHoldsAPort_data() {
        QTest::addColumn<QByteArray>("early");
        QTest::newRow("empty first line") << QByteArray("\n");
        QTest::newRow("port 0") << QByteArray("0\n/devtools/browser/none\n");
    }

    void portFileReadOnlyOnceItHoldsAPort() {
        QFETCH(QByteArray, early);
        QTemporaryDir temp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(temp.path(), &log);
        // The file holds nothing usable until the real browser replaces it.
        driver->setProcessStarter([early](const QString& executable, const QStringList& arguments,
                                          const QProcessEnvironment& environment) {
            // Written before the browser starts, so the driver's first look is likely to meet the
            // unusable content. It must keep looking until Chromium has written its own port.
            writePortFile(profileFrom(arguments), early);
            return startBrowserProcess(executable, test::headlessBrowserSwitches() + arguments, environment);
        });
        runTask(driver->warmUp());
        QVERIFY2(driver->isReady(), qPrintable(log.join(QLatin1Char('\n'))));
        // The path is taken while the browser runs, so that the removal can be checked after
        // close.
        const QString profile = driver->profileDirectory();
        runTask(driver->close());
        QVERIFY(!driver->isReady());
        QVERIFY(!QFileInfo::exists(profile));
    }
};

QTEST_GUILESS_MAIN(TestBrowserWarmUp)
#include "tst_browser_warm_up.moc"
