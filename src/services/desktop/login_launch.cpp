#include "services/desktop/login_launch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavi {

using namespace std::chrono_literals;

namespace {
// Characters after which an Exec argument must be quoted (the freedesktop Desktop Entry rules for the Exec
// key).
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Within quotes these four keep their meaning unless escaped with a backslash.
const QString kEscapedInQuotes = QStringLiteral("\"`$\\");

// The escapes every string value of a desktop entry has, applied after the Exec quoting.
QString escapeValue(const QString& value) {
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString failureOf(const std::optional<CommandResult>& result, const QString& what) {
    if (!result)
        return what + QStringLiteral("：reg 没能运行");
    const QString said = QString::fromLocal8Bit(result->standardError).trimmed();
    return what + QStringLiteral("：reg 返回 ") + QString::number(result->exitCode) +
           (said.isEmpty() ? QString() : QStringLiteral("（") + said + QStringLiteral("）"));
}
} // namespace

XdgLoginLaunch::XdgLoginLaunch(QString configHome)
    : m_configHome(std::move(configHome)) {}

QString XdgLoginLaunch::defaultConfigHome() {
    // GenericConfigLocation is $XDG_CONFIG_HOME when set, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString XdgLoginLaunch::entryPath() const {
    return QDir(m_configHome).filePath(QStringLiteral("autostart/tavi.desktop"));
}

QString XdgLoginLaunch::quoteExecArgument(const QString& argument) {
    QString out;
    const bool quote = argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                         [](QChar c) { return kReserved.contains(c); });
    for (QChar c : argument) {
        if (quote && kEscapedInQuotes.contains(c))
            out += QLatin1Char('\\');
        out += c;
        // A lone percent sign would start a field code.
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

QString XdgLoginLaunch::entryText(const QString& executable, const QStringList& arguments) {
    QStringList exec{quoteExecArgument(executable)};
    for (const QString& a : arguments)
        exec << quoteExecArgument(a);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tavi\n"
                          "Comment=开机后待在托盘里，提醒照常会来\n"
                          "Exec=") +
           escapeValue(exec.join(QLatin1Char(' '))) +
           QStringLiteral("\n"
                          "Icon=tavi\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

QCoro::Task<std::optional<QString>> XdgLoginLaunch::enable(QString executable, QStringList arguments) {
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).path()))
        co_return QStringLiteral("建不了目录 ") + QFileInfo(path).path();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return QStringLiteral("写不了 ") + path + QStringLiteral("：") + file.errorString();
    file.write(entryText(executable, arguments).toUtf8());
    if (!file.commit())
        co_return QStringLiteral("写不了 ") + path + QStringLiteral("：") + file.errorString();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> XdgLoginLaunch::disable() {
    QFile file(entryPath());
    if (file.exists() && !file.remove())
        co_return QStringLiteral("删不掉 ") + file.fileName() + QStringLiteral("：") + file.errorString();
    co_return std::nullopt;
}

WindowsLoginLaunch::WindowsLoginLaunch(std::shared_ptr<CommandRunner> runner)
    : m_runner(std::move(runner)) {}

QString WindowsLoginLaunch::commandLine(const QString& executable, const QStringList& arguments) {
    // The path always in quotes: "Program Files" has a space. The arguments are our own simple words. Not
    // QDir::toNativeSeparators: that only converts on Windows, and this runs in the tests elsewhere.
    QString path = executable;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QStringList parts{QLatin1Char('"') + path + QLatin1Char('"')};
    parts << arguments;
    return parts.join(QLatin1Char(' '));
}

// The argument lists are built before the awaits: GCC 12 cannot keep a braced list of string literals in a
// coroutine frame.
QCoro::Task<std::optional<QString>> WindowsLoginLaunch::enable(QString executable, QStringList arguments) {
    std::shared_ptr<CommandRunner> runner = m_runner;
    QStringList add{QStringLiteral("add"), kRunKey,
                    QStringLiteral("/v"),  kValueName,
                    QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                    QStringLiteral("/d")};
    add << commandLine(executable, arguments) << QStringLiteral("/f");
    const auto result = co_await runner->run(QStringLiteral("reg"), add, 10s);
    if (!result || result->exitCode != 0)
        co_return failureOf(result, QStringLiteral("开机启动项写不进注册表"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WindowsLoginLaunch::disable() {
    std::shared_ptr<CommandRunner> runner = m_runner;
    QStringList query{QStringLiteral("query"), kRunKey, QStringLiteral("/v"), kValueName};
    QStringList remove{QStringLiteral("delete"), kRunKey, QStringLiteral("/v"), kValueName,
                       QStringLiteral("/f")};
    // "reg delete" fails alike for a missing value and a refused one; asking first tells them apart.
    const auto found = co_await runner->run(QStringLiteral("reg"), query, 10s);
    if (!found)
        co_return failureOf(found, QStringLiteral("读不了开机启动项"));
    if (found->exitCode != 0)
        co_return std::nullopt;
    const auto removed = co_await runner->run(QStringLiteral("reg"), remove, 10s);
    if (!removed || removed->exitCode != 0)
        co_return failureOf(removed, QStringLiteral("开机启动项删不掉"));
    co_return std::nullopt;
}

std::shared_ptr<LoginLaunch> defaultLoginLaunch() {
#ifdef Q_OS_WIN
    return std::make_shared<WindowsLoginLaunch>(processCommandRunner());
#else
    return std::make_shared<XdgLoginLaunch>();
#endif
}

} // namespace tavi
