// tavi-cli: the storage commands (cli_local.h) run here, on the local stores alone, so they start without
// loading what the others need (the network, the key store, MCP servers, a browser). Everything else — the
// other commands, the usage text, a mistyped command or option — goes to the whole program, tavi-cli-full
// beside this one, which takes this process's place (execv: the same process id, arguments, streams and exit
// status). A usage error is the whole program's to report: it reads the words again and shows the usage with
// it (a command finds its words wrong before it does anything).
#include "cli_local.h"
#include "cli_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavi::cli;

// Replaces this process by tavi-cli-full with the same arguments; when that cannot be done, says why and ends
// this process.
[[noreturn]] void handOver(std::vector<char*> argv) {
    const QByteArray whole = QFile::encodeName(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tavi-cli-full")));
    std::fflush(nullptr);
    argv[0] = const_cast<char*>(whole.constData());
    ::execv(whole.constData(), argv.data());
    const int error = errno;
    writeErr(QStringLiteral("找不到 tavi-cli-full（它随 tavi-cli 一起装），这个命令用不了：") +
             QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('\n'));
    finishOutput();
    std::exit(kExitError);
}

const CliCommand* localCommand(const QString& name) {
    for (const CliCommand& c : localCommands())
        if (c.name == name)
            return &c;
    return nullptr;
}

} // namespace

int main(int argc, char* argv[]) {
    // As given, before Qt reads them: what tavi-cli-full gets.
    std::vector<char*> given(argv, argv + argc);
    given.push_back(nullptr);

    QCoreApplication app(argc, argv);
    // Same names as the desktop app, so the per-user fallback folder is the same one.
    QCoreApplication::setApplicationName(QStringLiteral("Tavi"));
    QCoreApplication::setOrganizationName(QString());

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const CliCommand* command = args.isEmpty() ? nullptr : localCommand(args.takeFirst());
    if (!command)
        handOver(given);
    std::optional<CliArgs> parsed;
    try {
        parsed.emplace(args, command->options);
    } catch (const UsageException&) {
        handOver(given);
    }

    int status = kExitError;
    bool usageError = false;
    auto run = [&]() -> QCoro::Task<int> {
        try {
            co_return co_await runLocal(*command, std::move(*parsed));
        } catch (const UsageException&) {
            usageError = true;
            co_return kExitUsage;
        }
    };
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(run(), &app, [&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    if (usageError)
        handOver(given);
    finishOutput();
    return status;
}
