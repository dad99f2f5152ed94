// The yardstick for the desktop window's start: a bare Qt Quick + Controls window built the same way as
// tavi (same libraries, same style), showing one line. bench/window_start.py times both.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        ApplicationWindow {
            title: "bare window"; width: 1100; height: 760; visible: true
            Label { anchors.centerIn: parent; text: "Hello" }
        }
    )");
    return app.exec();
}
