#include "controllers/reminders/reminder_delivery.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "services/data_root.h"
#include "services/tavi_runtime.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavi_UiPlugin)

namespace {

// Lives until the process ends; nothing is closed explicitly at exit.
std::shared_ptr<tavi::TaviRuntime> g_runtime;
// Fires reminders while the app runs; the chat controller is attached with setChat once it exists.
std::unique_ptr<tavi::ReminderDelivery> g_reminders;

void showRoot(QQmlApplicationEngine& engine, bool ok, const QString& message) {
    engine.setInitialProperties({{QStringLiteral("ok"), ok}, {QStringLiteral("message"), message}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavi/Ui/shell/BootStatus.qml")));
}

QCoro::Task<> start(QQmlApplicationEngine& engine) {
    co_await tavi::installPortableDataRoot();
    QString failure;
    try {
        g_runtime = co_await tavi::TaviRuntime::boot();
    } catch (const std::exception& e) {
        failure = tavi::errorText(e);
    }
    if (!failure.isEmpty()) {
        tavi::debugLog(QStringLiteral("Tavi 启动失败：") + failure);
        showRoot(engine, false, failure);
        co_return;
    }
    g_reminders = std::make_unique<tavi::ReminderDelivery>(g_runtime, /*chat=*/nullptr);
    g_reminders->start();
    showRoot(engine, true, tavi::PathProvider::current().getApplicationSupportPath());
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavi"));
    QGuiApplication::setOrganizationName(QString());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavi"));

    QQmlApplicationEngine engine;
    QTimer::singleShot(0, &app, [&engine] { QCoro::connect(start(engine), &engine, [] {}); });
    return app.exec();
}
