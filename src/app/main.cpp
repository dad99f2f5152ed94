#include "controllers/task_owner.h"
#include "desktop_app.h"
#include "desktop_portal.h"
#include "font_config_warmup.h"
#include "image_pool.h"
#include "services/image/image_prep.h"
#include "ui/qml_modules.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>

int main(int argc, char* argv[]) {
    // fontconfig's configuration is read meanwhile, on a thread of its own.
    tavi::FontConfigWarmup fontConfig;
    std::vector<char*> args = tavi::withPortalTheme(argc, argv);
    int count = int(args.size()) - 1;
    // QApplication rather than QGuiApplication: the tray icon's menu is a widget.
    QApplication app(count, args.data());
    fontConfig.finish();
    QGuiApplication::setApplicationName(QStringLiteral("Tavi"));
    QGuiApplication::setOrganizationName(QString());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavi"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavi"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Before the scene's loader threads decode anything.
    tavi::installImageDecodeLimit();
    tavi::importQmlModules();

    // Declared in this order so they go in reverse: the engine first, then the controllers and the runtime,
    // and the application object last.
    std::unique_ptr<tavi::DesktopApp> desktop;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    tavi::ImagePool::install(engine);
    // The login start's argument (see PresenceProvider::kHiddenArgument).
    const bool startHidden = QCoreApplication::arguments().contains(tavi::PresenceProvider::kHiddenArgument);
    desktop = std::make_unique<tavi::DesktopApp>(engine, startHidden);
    QTimer::singleShot(0, desktop.get(), [&desktop] {
        QCoro::connect(tavi::reportFailures(desktop->start(), QStringLiteral("Tavi 启动")), desktop.get(),
                       [] {});
    });
    const int status = app.exec();
    // The window is gone; the browser goes too, before anything is torn down.
    desktop->closeBrowser();
    desktop->closeMcpServers();
    return status;
}
