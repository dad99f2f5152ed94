#include "support/test_env.h"

#include "core/util/log.h"

#include <QDir>

namespace tavi::test {

QString fixturePath(const QString& relative) {
    return QDir(QStringLiteral(TAVI_FIXTURES_DIR)).filePath(relative);
}

QString testDataPath(const QString& relative) {
    return QDir(QStringLiteral(TAVI_TEST_DATA_DIR)).filePath(relative);
}

LogCapture::LogCapture() {
    setLogSink([this](const QString& line) { m_lines.append(line); });
}

LogCapture::~LogCapture() {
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
