#pragma once

// Small helpers shared by the tests: where the recorded material lives, and log capture.

#include <QString>
#include <QStringList>

namespace tavi::test {

// ../shared/fixtures beside the project (recorded streams, error bodies, pages, images).
QString fixturePath(const QString& relative);
// tests/data: small cases made for these tests.
QString testDataPath(const QString& relative);

// Collects debugLog lines while alive; restores the default sink afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    bool contains(const QString& fragment) const;

private:
    QStringList m_lines;
};

} // namespace tavi::test
