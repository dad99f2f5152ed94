#pragma once

// Small helpers shared by the tests: where test material lives, and log capture.

#include <QString>
#include <QStringList>
#include <QTest>

namespace tavi::test {

// Recorded material from real services (provider streams, error bodies, saved pages, photos). It is not part
// of the project: it is looked for in $TAVI_FIXTURES, then in ../shared/fixtures beside the source tree (or
// wherever TAVI_FIXTURES_DIR was pointed at configure time). Every behaviour a recording checks is also
// checked by a small case of our own under tests/data, so the suite passes without them.
QString fixturesDir();
bool haveFixtures();
QString fixturePath(const QString& relative);
// The one line a test prints when it skips for want of the recordings.
const char* missingFixturesMessage();

// tests/data: small cases made for these tests, always present.
QString testDataPath(const QString& relative);
// The whole file; fails the process when it cannot be read (a test's own data is never optional).
QByteArray readTestFile(const QString& path);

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

// Skips the current test function when the recordings are absent. Placed in a `_data` function it skips the
// whole table with one line.
#define TAVI_REQUIRE_FIXTURES()                                                                              \
    do {                                                                                                     \
        if (!::tavi::test::haveFixtures())                                                                   \
            QSKIP(::tavi::test::missingFixturesMessage());                                                   \
    } while (false)
