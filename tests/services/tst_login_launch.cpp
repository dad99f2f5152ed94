/*
 * Tests the two ways of starting the program at login. XdgLoginLaunch writes and removes an
 * autostart file under a config folder passed to it, here a temporary one, and the tests read the
 * file back. WindowsLoginLaunch works by running reg through a CommandRunner; FakeReg takes that
 * place, so these tests touch no registry and need no Windows. In both classes enable and disable
 * return nothing on success and an error text on failure, and that text is checked too.
 */
#include "services/desktop/login_launch.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace tavi::test;

namespace {

// reg.exe as the Windows registration sees it: each call recorded with its arguments, answered from a table
// (a missing answer is reg's "not found", exit code 1).
class FakeReg : public CommandRunner {
public:
    // Records the program in front of its arguments, so each expected list begins with reg, and
    // picks the answer by the verb alone, the first argument. The timeout is ignored.
    QCoro::Task<std::optional<CommandResult>> run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds) override {
        calls.append(QStringList{program} + arguments);
        const QString verb = arguments.value(0);
        // value() would return an empty optional for a missing verb too, and that stands for a reg
        // that could not be run; contains keeps the two cases apart.
        if (!answers.contains(verb))
            co_return CommandResult{
                1, {}, "ERROR: The system was unable to find the specified registry key or value."};
        co_return answers.value(verb);
    }
    QHash<QString, std::optional<CommandResult>> answers;
    QList<QStringList> calls;
};

const QString kRun = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// A file that cannot be opened reads as an empty string, so a missing entry fails the comparisons
// that follow.
QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Starting at login: the XDG autostart entry written and removed in a folder of the test's own, and the
// Windows Run value through a fake reg.exe.
class TestLoginLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void execLineQuotesWhatItMust_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("execValue"); // as it stands in the file
        QTest::newRow("plain") << QStringLiteral("/usr/bin/tavi") << QStringLiteral("/usr/bin/tavi --hidden");
        QTest::newRow("space") << QStringLiteral("/opt/My Apps/tavi")
                               << QStringLiteral("\"/opt/My Apps/tavi\" --hidden");
        // Inside quotes a backslash escapes ", `, $ and \ ; the file's own escaping then doubles each
        // backslash.
        QTest::newRow("dollar and quote")
            << QStringLiteral("/home/a/$HOME \"x\"/tavi")
            << QStringLiteral("\"/home/a/\\\\$HOME \\\\\"x\\\\\"/tavi\" --hidden");
        // One backslash in the path becomes two inside the quotes and four in the file. The
        // backtick gets one backslash in front, which the file shows as two.
        QTest::newRow("backslash and backtick") << QStringLiteral("/tmp/a\\b`c/tavi")
                                                << QStringLiteral("\"/tmp/a\\\\\\\\b\\\\`c/tavi\" --hidden");
        // A percent sign would start a field code.
        QTest::newRow("percent") << QStringLiteral("/tmp/100%/tavi")
                                 << QStringLiteral("/tmp/100%%/tavi --hidden");
        // The parentheses are what calls for quotes here, as reserved characters of the Exec key;
        // the Chinese characters are written as they are.
        QTest::newRow("chinese and parentheses") << QStringLiteral("/home/小明/应用(新)/tavi")
                                                 << QStringLiteral("\"/home/小明/应用(新)/tavi\" --hidden");
    }
    void execLineQuotesWhatItMust() {
        QFETCH(QString, executable);
        QFETCH(QString, execValue);
        QTemporaryDir config;
        XdgLoginLaunch launch(config.path());
        QCOMPARE(runTask(launch.enable(executable, {QStringLiteral("--hidden")})), std::nullopt);
        const QStringList lines = readAll(launch.entryPath()).split(QLatin1Char('\n'));
        const auto exec = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("Exec="));
        });
        QVERIFY(exec != lines.end());
        QCOMPARE(exec->mid(5), execValue);
    }

    void entryIsWrittenReplacedAndRemoved() {
        QTemporaryDir config;
        XdgLoginLaunch launch(config.path());
        QCOMPARE(launch.entryPath(), config.filePath(QStringLiteral("autostart/tavi.desktop")));
        QCOMPARE(runTask(launch.enable(QStringLiteral("/old/tavi"), {QStringLiteral("--hidden")})),
                 std::nullopt);
        // The second enable must replace the file whole: the comparison covers the full text, so a
        // leftover of /old/tavi or a second Exec line would fail it.
        QCOMPARE(runTask(launch.enable(QStringLiteral("/new/tavi"), {QStringLiteral("--hidden")})),
                 std::nullopt);
        QCOMPARE(readAll(launch.entryPath()), QStringLiteral("[Desktop Entry]\n"
                                                             "Type=Application\n"
                                                             "Name=Tavi\n"
                                                             "Comment=开机后待在托盘里，提醒照常会来\n"
                                                             "Exec=/new/tavi --hidden\n"
                                                             "Icon=tavi\n"
                                                             "Terminal=false\n"
                                                             "X-GNOME-Autostart-enabled=true\n"));
        QCOMPARE(runTask(launch.disable()), std::nullopt);
        QVERIFY(!QFile::exists(launch.entryPath()));
        // Nothing left to remove is no failure.
        QCOMPARE(runTask(launch.disable()), std::nullopt);
    }

    void configHomeFollowsTheEnvironment() {
        QTemporaryDir config;
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // The value is taken and the variable put back before the comparison, which returns from
        // the test when it fails and would leave the changed environment to later tests.
        const QString home = XdgLoginLaunch::defaultConfigHome();
        qputenv("XDG_CONFIG_HOME", before);
        QCOMPARE(home, config.path());
    }

    void unwritableFolderIsReported() {
        QTemporaryDir config;
        // A file where the autostart folder should be (root ignores permission bits).
        QFile blocker(config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgLoginLaunch launch(config.path());
        // With a plain file named autostart the folder cannot be made, so enable must return a
        // text, and one that names the path concerned.
        const auto failure = runTask(launch.enable(QStringLiteral("/usr/bin/tavi"), {}));
        QVERIFY(failure);
        QVERIFY2(failure->contains(QStringLiteral("autostart")), qPrintable(*failure));
    }

    void windowsRunValue_data() {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QStringList>("succeeding"); // reg verbs that exit 0
        QTest::addColumn<QList<QStringList>>("calls");
        QTest::addColumn<QString>("failure"); // start of the error text; empty: none
        // The path is given with forward slashes and expected with backslashes, and in quotes
        // because of the space in Program Files. /f makes reg overwrite an existing value without
        // asking, as nobody could answer a prompt.
        const QStringList add{QStringLiteral("reg"),
                              QStringLiteral("add"),
                              kRun,
                              QStringLiteral("/v"),
                              QStringLiteral("Tavi"),
                              QStringLiteral("/t"),
                              QStringLiteral("REG_SZ"),
                              QStringLiteral("/d"),
                              QStringLiteral("\"C:\\Program Files\\Tavi\\tavi.exe\" --hidden"),
                              QStringLiteral("/f")};
        const QStringList query{QStringLiteral("reg"), QStringLiteral("query"), kRun, QStringLiteral("/v"),
                                QStringLiteral("Tavi")};
        const QStringList del{QStringLiteral("reg"), QStringLiteral("delete"), kRun,
                              QStringLiteral("/v"),  QStringLiteral("Tavi"),   QStringLiteral("/f")};
        QTest::newRow("enable") << true << QStringList{"add"} << QList<QStringList>{add} << QString();
        // add has no entry in the answers, so reg exits with 1; the text must carry that code and
        // the start of reg's error output.
        QTest::newRow("enable refused") << true << QStringList() << QList<QStringList>{add}
                                        << QStringLiteral("开机启动项写不进注册表：reg 返回 1（ERROR:");
        QTest::newRow("disable") << false << QStringList{"query", "delete"} << QList<QStringList>{query, del}
                                 << QString();
        // Exit code 1 from query counts as no value being there: disable succeeds and must not go
        // on to delete.
        QTest::newRow("disable without a value")
            << false << QStringList() << QList<QStringList>{query} << QString();
        // Here query finds the value, but delete has no entry in the answers and so exits with 1,
        // which is reported.
        QTest::newRow("disable refused") << false << QStringList{"query"} << QList<QStringList>{query, del}
                                         << QStringLiteral("开机启动项删不掉：reg 返回 1");
    }
    void windowsRunValue() {
        QFETCH(bool, enable);
        QFETCH(QStringList, succeeding);
        QFETCH(QList<QStringList>, calls);
        QFETCH(QString, failure);
        auto reg = std::make_shared<FakeReg>();
        for (const QString& verb : succeeding)
            reg->answers.insert(verb, CommandResult{0, "The operation completed successfully.", {}});
        WindowsLoginLaunch launch(reg);
        const auto result = enable ? runTask(launch.enable(QStringLiteral("C:/Program Files/Tavi/tavi.exe"),
                                                           {QStringLiteral("--hidden")}))
                                   : runTask(launch.disable());
        // Comparing the whole list checks the order as well, query before delete, and that no
        // further command was run.
        QCOMPARE(reg->calls, calls);
        if (failure.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QVERIFY2(result && result->startsWith(failure),
                     qPrintable(result.value_or(QStringLiteral("(none)"))));
    }

    void windowsRegThatCannotRunIsReported() {
        auto reg = std::make_shared<FakeReg>();
        // An empty optional is a run that never happened. Unlike exit code 1 it says nothing about
        // the value, so disable may not treat it as already removed.
        reg->answers.insert(QStringLiteral("query"), std::nullopt);
        WindowsLoginLaunch launch(reg);
        QCOMPARE(runTask(launch.disable()),
                 std::optional<QString>(QStringLiteral("读不了开机启动项：reg 没能运行")));
    }
};

QTEST_GUILESS_MAIN(TestLoginLaunch)
#include "tst_login_launch.moc"
