#include "core/browser/browser_exception.h"
#include "services/browser/cdp_browser_driver.h"
#include "support/test_browser.h"

#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tavi;

class TestCdpBrowserDriver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smoke() {
        QTemporaryDir tmp;
        QStringList log;
        auto driver = test::makeTestBrowserDriver(tmp.path(), &log);
        QCoro::waitFor(driver->warmUp());
        qDebug() << log;
        QVERIFY(driver->isReady());
        QCoro::waitFor(driver->open(QStringLiteral("data:text/html,<title>T</title><a href=x>hello</a><input value=1>")));
        auto snap = QCoro::waitFor(driver->snapshot());
        qDebug().noquote() << snap.toModelText();
        QCoro::waitFor(driver->shutdown());
    }
};

QTEST_GUILESS_MAIN(TestCdpBrowserDriver)
#include "tst_cdp_browser_driver.moc"
