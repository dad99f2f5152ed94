/*
 * Checks how a browser is found on Windows and POSIX systems, how its process tree is killed or
 * tied to a job object, and how the end of a process is noticed. The Windows cases need no
 * Windows: FakeRunner answers command lines from a table and FakeJobs scripts the job calls. A
 * case fills these fakes first, then calls the platform, then compares both its result and the
 * calls the fakes recorded. The last two cases work on real child processes, made with fork and
 * from /bin/sleep, and therefore need a POSIX system.
 */
#include "core/util/exceptions.h"
#include "services/browser/browser_platform.h"
#include "support/run_task.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavi;

namespace {

// Answers commands from a table keyed by "program arg1 arg2 ..."; unknown commands exit with 1.
class FakeRunner : public CommandRunner {
public:
    // The coroutine never suspends, so an answer is ready at once. The key is the program and its
    // arguments joined by single spaces without quotes, which is why "App Paths" stands unquoted
    // in the keys below.
    QCoro::Task<std::optional<CommandResult>> run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds limit) override {
        const QString line = (QStringList{program} + arguments).join(QLatin1Char(' '));
        calls << line;
        limits << limit;
        // Asking contains first keeps two cases apart: a stored empty optional is returned as it
        // is, while an unknown command gets exit code 1.
        if (!answers.contains(line))
            co_return CommandResult{1, {}, "ERROR: not found"};
        co_return answers.value(line);
    }

    QHash<QString, std::optional<CommandResult>> answers;
    QStringList calls;
    QList<std::chrono::milliseconds> limits;
};

// These keys must equal the platform's command lines character for character, with the arguments
// in the same order. Any difference makes FakeRunner answer "not found".
const QString kHklmEdge =
    QStringLiteral("reg query HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe /ve");
const QString kHklmChrome =
    QStringLiteral("reg query HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe /ve");
const QString kHkcuEdge =
    QStringLiteral("reg query HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe /ve");
const QString kHkcuChrome =
    QStringLiteral("reg query HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe /ve");

// The job-object calls as the test scripts them: handles count up from 7; failures are given per call.
class FakeJobs : public JobObjectApi {
public:
    // Each call takes one entry from the front of createFailures and succeeds once the list is
    // empty. A failed call uses up no handle, so with one failure scripted the second call still
    // returns 7.
    std::optional<Handle> createKillOnCloseJob(QString& error) override {
        calls << QStringLiteral("create");
        if (!createFailures.isEmpty()) {
            error = createFailures.takeFirst();
            return std::nullopt;
        }
        return m_next++;
    }
    // An empty optional means success. The call is noted before the outcome is chosen, so refused
    // assignments appear in calls as well.
    std::optional<QString> assignProcess(Handle job, qint64 pid) override {
        calls << QStringLiteral("assign %1 %2").arg(job).arg(pid);
        if (assignFailures.contains(pid))
            return assignFailures.value(pid);
        return std::nullopt;
    }

    QStringList calls;
    QStringList createFailures;
    QHash<qint64, QString> assignFailures;

private:
    Handle m_next = 7;
};

// Builds what reg prints for a default value, with blank lines around it. The key line names
// HKEY_LOCAL_MACHINE even when the answer serves an HKCU query, so the reader must go by the
// REG_SZ line.
CommandResult regAnswer(const QString& path) {
    const QString out = QStringLiteral("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\...\\App Paths\\x.exe\r\n"
                                       "    (Default)    REG_SZ    ") +
                        path + QStringLiteral("\r\n\r\n");
    return CommandResult{0, out.toLocal8Bit(), {}};
}

} // namespace

class TestBrowserPlatform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty expected path means that nothing is found. lastCall shows how far the search went:
    // the fixed folders need no command, so a hit there leaves the last registry query as the last
    // call.
    void windowsDiscoveryOrder_data() {
        QTest::addColumn<QStringList>("files");    // paths that exist
        QTest::addColumn<QStringList>("registry"); // "key=path" answers of reg
        QTest::addColumn<QString>("whereOutput");  // output of `where chrome.exe`
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("lastCall");

        const QString edgeSystem =
            QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
        const QString userChrome =
            QStringLiteral("C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe");
        const QString chromeFixed =
            QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");

        // Both browsers are registered and both files exist. The last call being the first
        // browser's query shows that the search stops at its first hit.
        QTest::newRow("edge machine-wide beats chrome for the user")
            << QStringList{edgeSystem, userChrome}
            << QStringList{kHklmEdge + "=" + edgeSystem, kHkcuChrome + "=" + userChrome} << "" << edgeSystem
            << kHklmEdge;
        QTest::newRow("user registry after machine registry")
            << QStringList{userChrome} << QStringList{kHkcuChrome + "=" + userChrome} << "" << userChrome
            << kHkcuChrome;
        // D:\gone\msedge.exe is not among the existing files, so the search goes on through the
        // rest of the registry and ends at Chrome's fixed path.
        QTest::newRow("registry entry naming a missing file is skipped")
            << QStringList{chromeFixed} << QStringList{kHklmEdge + "=D:\\gone\\msedge.exe"} << ""
            << chromeFixed << kHkcuChrome;
        QTest::newRow("fixed paths: edge before chrome")
            << QStringList{chromeFixed,
                           QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe")}
            << QStringList{} << ""
            << QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe") << kHkcuChrome;
        // This Chrome has no registry entry here and is found through the variable. The other copy
        // would be offered by the where command, which must not even be run.
        QTest::newRow("LOCALAPPDATA before the search path")
            << QStringList{userChrome, QStringLiteral("C:\\tools\\chrome.exe")} << QStringList{}
            << "C:\\tools\\chrome.exe\r\n"
            << userChrome << kHkcuChrome;
        // The blank first line is passed over, C:\old\chrome.exe does not exist, and the third
        // line wins. Its carriage return must be gone before the file check, which compares whole
        // strings.
        QTest::newRow("search path: first existing line")
            << QStringList{QStringLiteral("C:\\tools\\chrome.exe")} << QStringList{}
            << "\r\nC:\\old\\chrome.exe\r\nC:\\tools\\chrome.exe\r\n"
            << "C:\\tools\\chrome.exe"
            << "where chrome.exe";
        QTest::newRow("nothing installed") << QStringList{} << QStringList{} << ""
                                           << ""
                                           << "where chrome.exe";
    }

    void windowsDiscoveryOrder() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, registry);
        QFETCH(QString, whereOutput);
        QFETCH(QString, expected);
        QFETCH(QString, lastCall);

        auto runner = std::make_shared<FakeRunner>();
        for (const QString& entry : registry) {
            // Splits at the first equals sign, which works because the command lines used as keys
            // contain none.
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            runner->answers.insert(entry.left(eq), regAnswer(entry.mid(eq + 1)));
        }
        // With no output given, the command stays out of the table and fails with exit code 1
        // instead of succeeding with nothing.
        if (!whereOutput.isEmpty())
            runner->answers.insert(QStringLiteral("where chrome.exe"),
                                   CommandResult{0, whereOutput.toLocal8Bit(), {}});
        const QSet<QString> existing(files.begin(), files.end());
        WindowsBrowserPlatform platform(
            runner, [existing](const QString& p) { return existing.contains(p); },
            [](const QString& name) -> std::optional<QString> {
                // The value ends in a backslash while the expected path has a single one at that
                // place, so joining must not double it.
                if (name == QStringLiteral("LOCALAPPDATA"))
                    return QStringLiteral("C:\\Users\\u\\AppData\\Local\\");
                // The other variables count as unset, so the paths under C:\Program Files have to
                // be found without help from the environment.
                return std::nullopt;
            });

        const std::optional<QString> found = tavi::test::runTask(platform.findExecutable());
        QCOMPARE(found.value_or(QString()), expected);
        QCOMPARE(runner->calls.last(), lastCall);
        for (auto limit : runner->limits)
            QCOMPARE(limit, std::chrono::milliseconds(5000));
    }

    void registryAnswersThatDoNotCount_data() {
        QTest::addColumn<std::optional<CommandResult>>("answer");
        QTest::newRow("timed out or failed to start") << std::optional<CommandResult>();
        // The output is a complete, good answer, so the exit code alone must rule it out.
        QTest::newRow("non-zero exit")
            << std::optional<CommandResult>(CommandResult{1, regAnswer("C:\\e.exe").standardOutput, {}});
        // The type differs although the path names an existing file. REG_EXPAND_SZ must not pass
        // for REG_SZ.
        QTest::newRow("no REG_SZ line")
            << std::optional<CommandResult>(CommandResult{0, "(Default) REG_EXPAND_SZ C:\\e.exe", {}});
        QTest::newRow("empty value") << std::optional<CommandResult>(
            CommandResult{0, "    (Default)    REG_SZ    \r\n", {}});
    }

    void registryAnswersThatDoNotCount() {
        QFETCH(std::optional<CommandResult>, answer);
        auto runner = std::make_shared<FakeRunner>();
        runner->answers.insert(kHklmEdge, answer);
        // The file check accepts C:\e.exe, so a refusal comes from the answer itself and not from
        // a missing file.
        WindowsBrowserPlatform platform(
            runner, [](const QString& p) { return p == QStringLiteral("C:\\e.exe"); },
            [](const QString&) { return std::nullopt; });
        QVERIFY(!tavi::test::runTask(platform.readRegistryAppPath(
            QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe"))));
    }

    void windowsKillsTheProcessTree() {
        auto runner = std::make_shared<FakeRunner>();
        // /T takes the child processes along and /F forces the end. The table holds this one pid,
        // so the later call for pid 1 gets exit code 1 and must throw.
        runner->answers.insert(QStringLiteral("taskkill /F /T /PID 4242"), CommandResult{0, "SUCCESS", {}});
        WindowsBrowserPlatform platform(runner, isExistingFile, environmentValue);
        tavi::test::runTask(platform.killProcessTree(4242));
        QCOMPARE(runner->calls, QStringList{QStringLiteral("taskkill /F /T /PID 4242")});
        QCOMPARE(runner->limits.first(), std::chrono::milliseconds(10000));

        // A process that is already gone: taskkill fails and the caller gets to log why.
        QVERIFY_THROWS_EXCEPTION(TaviException, test::runTask(platform.killProcessTree(1)));
    }

    // Every browser goes into the one kill-on-close job, made when the first browser starts.
    void windowsTiesEveryBrowserToOneJob_data() {
        QTest::addColumn<QStringList>("createFailures");
        QTest::addColumn<bool>("firstCannotJoin");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("errors"); // per browser, empty when tied
        // The job is created once with handle 7, and the second browser is assigned to that same
        // handle.
        QTest::newRow("one job for both")
            << QStringList{} << false << QStringList{"create", "assign 7 100", "assign 7 200"}
            << QStringList{"", ""};
        // Without a job there is nothing to assign, so browser 100 stays untied and reports the
        // error. The start of browser 200 tries again and gets handle 7.
        QTest::newRow("a job that could not be made is made at the next start")
            << QStringList{"拒绝访问。"} << false << QStringList{"create", "create", "assign 7 200"}
            << QStringList{"作业对象建不起来：拒绝访问。", ""};
        // A failed assignment does not discard the job: browser 200 goes into handle 7 without a
        // second create.
        QTest::newRow("a browser that cannot join leaves the job to the next")
            << QStringList{} << true << QStringList{"create", "assign 7 100", "assign 7 200"}
            << QStringList{"浏览器进不了作业对象：句柄无效。", ""};
    }

    void windowsTiesEveryBrowserToOneJob() {
        QFETCH(QStringList, createFailures);
        QFETCH(bool, firstCannotJoin);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, errors);
        auto jobs = std::make_shared<FakeJobs>();
        jobs->createFailures = createFailures;
        if (firstCannotJoin)
            jobs->assignFailures.insert(100, QStringLiteral("句柄无效。"));
        WindowsBrowserPlatform platform(std::make_shared<FakeRunner>(), isExistingFile, environmentValue,
                                        jobs);
        QStringList got;
        // The pids must match those in the rows. A missing error becomes an empty string, so each
        // browser has one entry in the list.
        for (qint64 pid : {100, 200})
            got << platform.tieToThisProcess(pid).value_or(QString());
        QCOMPARE(got, errors);
        QCOMPARE(jobs->calls, calls);
        QCOMPARE(platform.temporaryFolderVariables(), (QStringList{"TMP", "TEMP"}));
    }

    void posixCandidates() {
        // On this search path /usr/bin, with Chromium, comes before /opt/bin, with Chrome. Chrome
        // is still expected, so the search has to try one name in all folders before it goes to
        // the next name.
        PosixBrowserPlatform platform(
            [](const QString& p) {
                return p == QStringLiteral("/usr/bin/chromium") ||
                       p == QStringLiteral("/opt/bin/google-chrome");
            },
            [](const QString& name) -> std::optional<QString> {
                if (name == QStringLiteral("PATH"))
                    return QStringLiteral("/usr/local/bin:/usr/bin:/opt/bin");
                return std::nullopt;
            });
        // Chrome is preferred over Chromium wherever each sits on the search path.
        QCOMPARE(tavi::test::runTask(platform.findExecutable()).value_or(QString()),
                 QStringLiteral("/opt/bin/google-chrome"));
        QVERIFY(platform.candidates().contains(QStringLiteral("/usr/bin/chromium")));
    }

    // A browser killed along with Tavi is adopted by whoever reaps orphans, which may take its time; until
    // then it is a zombie, which must not keep its profile folder from being cleaned up.
    void endedButUnreapedProcessIsNotAlive() {
        const pid_t child = ::fork();
        // _exit leaves at once, without running the exit handlers or flushing the output buffers
        // that the child copied from the test.
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        // Signal 0 delivers nothing and just asks whether the pid exists, which holds for a zombie
        // too.
        QVERIFY(::kill(child, 0) == 0);
        // Retried because the child may still be running right after the fork.
        QTRY_VERIFY(!isProcessAlive(child));
        QVERIFY(::kill(child, 0) == 0); // still there to be reaped
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        // Guards against a check that calls every process dead.
        QVERIFY(isProcessAlive(QCoreApplication::applicationPid()));
    }

    // The wait for a started browser to end: the end itself, the time limit, and a process already gone. The
    // caller destroys the process right after the wait, as the driver's teardown does.
    void waitForProcessEnd_data() {
        QTest::addColumn<bool>("kill");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("ended");
        // The long limit is just an upper bound here, as the kill ends the wait much sooner.
        QTest::newRow("ends while waited for") << true << 10000 << true;
        // The process sleeps for 30 seconds, so a limit of 200 ms is sure to run out first and the
        // wait must return false.
        QTest::newRow("time limit first") << false << 200 << false;
    }

    void waitForProcessEnd() {
        QFETCH(bool, kill);
        QFETCH(int, limitMs);
        QFETCH(bool, ended);
        auto process = startBrowserProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QCOMPARE(process->state(), QProcess::Running);
        // kill merely sends the signal. The process object learns of the end later, so the wait
        // still begins with a process it takes to be running.
        if (kill)
            process->kill();
        QCOMPARE(test::runTask(tavi::waitForProcessEnd(process.get(), std::chrono::milliseconds(limitMs))),
                 ended);
        // Ends the process left over from the time-limit row. In the other row it is already gone
        // and this does nothing.
        process->kill();
        process->waitForFinished(5000);
        // For a process that has already ended the wait must return true at once, so even a limit
        // of 1 ms is enough.
        QVERIFY(test::runTask(tavi::waitForProcessEnd(process.get(), std::chrono::milliseconds(1))));
        process.reset();
        QCoreApplication::sendPostedEvents(); // nothing of the wait may fire after the process is gone
    }
};

QTEST_GUILESS_MAIN(TestBrowserPlatform)
#include "tst_browser_platform.moc"
