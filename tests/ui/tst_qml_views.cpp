/*
 * Builds the Qt Quick Test program: the setup object picks the style, registers the QML modules
 * and creates one driver, which each engine then receives as a context property.
 */
#include "image_pool.h"
#include "ui/qml_modules.h"
#include "ui_driver.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

// Every QML test file sees the real controllers (through their singletons) and `Driver` to play runs.
class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() {
        // Qt Quick Controls settles its style when first loaded, so this comes before any QML.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        tavi::importQmlModules();
        m_driver = std::make_unique<tavi::test::UiDriver>();
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        tavi::ImagePool::install(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("Driver"), m_driver.get());
    }
    void cleanupTestCase() { m_driver.reset(); }

private:
    std::unique_ptr<tavi::test::UiDriver> m_driver;
};

QUICK_TEST_MAIN_WITH_SETUP(tavi_views, Setup)

#include "tst_qml_views.moc"
