#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavi_UiPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("ok"), true}, {QStringLiteral("message"), QString()}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavi/Ui/shell/BootStatus.qml")));
    return app.exec();
}
