#include "cli_app.h"
#include "cli_output.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Same names as the desktop app, so the per-user fallback folder is the same one.
    QCoreApplication::setApplicationName(QStringLiteral("Tavi"));
    QCoreApplication::setOrganizationName(QString());

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    tavi::cli::CliApp cli;
    int status = tavi::cli::kExitError;
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(cli.run(args), &app, [&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    tavi::cli::finishOutput();
    return status;
}
