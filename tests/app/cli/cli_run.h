#pragma once

// tavi-cli copied into a temporary folder, so its portable "userdata" (database, preferences, skills) lands
// beside it, exactly as for a user who unpacks the program somewhere.

#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace tavi::test {

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
    // stdout as one JSON object per line.
    QList<QByteArray> lines() const;
};

class CliHome {
public:
    CliHome();
    QString exe() const;
    // The image plugin copied beside it.
    QString imagePlugin() const;
    QString userData() const;
    QString dbPath() const { return userData() + QStringLiteral("/tavi.db"); }
    // HOME and TMPDIR of every run (browser profiles land here).
    QString home() const;

    // Extra environment for every later run.
    void setEnv(const QString& name, const QString& value) { m_env.insert(name, value); }

    // Runs to the end (bounded), feeding `input` on stdin.
    CliResult run(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000);
    // Runs to the end while this thread's event loop keeps serving (an in-process server must answer).
    CliResult runServing(const QStringList& args, int timeoutMs = 60000);
    // Starts without waiting; the caller drives the process.
    void start(QProcess& process, const QStringList& args);

private:
    QTemporaryDir m_dir;
    QHash<QString, QString> m_env;
};

} // namespace tavi::test
