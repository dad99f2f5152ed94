/*
 * Resolves paths to test material, reads test files whole and redirects log lines into a list for
 * the life of an object.
 */
#include "support/test_env.h"

#include "core/util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavi::test {

QString fixturesDir() {
    const QString fromEnvironment = qEnvironmentVariable("TAVI_FIXTURES");
    // An empty variable counts as unset, so the configured directory is used.
    return fromEnvironment.isEmpty() ? QStringLiteral(TAVI_FIXTURES_DIR) : fromEnvironment;
}

bool haveFixtures() {
    return QFileInfo(fixturesDir()).isDir();
}

QString fixturePath(const QString& relative) {
    return QDir(fixturesDir()).filePath(relative);
}

const char* missingFixturesMessage() {
    return "recorded fixtures not found (set TAVI_FIXTURES or place them in ../shared/fixtures); "
           "the hand-made cases in tests/data cover the same behaviour";
}

QString testDataPath(const QString& relative) {
    return QDir(QStringLiteral(TAVI_TEST_DATA_DIR)).filePath(relative);
}

QByteArray readTestFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

LogCapture::LogCapture() {
    // The sink holds this object's address, so the destructor must replace it before the list goes
    // away.
    setLogSink([this](const QString& line) { m_lines.append(line); });
}

LogCapture::~LogCapture() {
    // The sink is cleared whatever was installed before, so an outer capture is not put back.
    setLogSink({});
}

bool LogCapture::contains(const QString& fragment) const {
    for (const QString& l : m_lines) {
        if (l.contains(fragment))
            return true;
    }
    return false;
}

} // namespace tavi::test
