/*
 * Sets up a throwaway installation of tavi-cli and runs it as a child process. The constructor
 * copies the programs and the plugin into a temporary folder, start() prepares the environment,
 * and both run functions build on it to collect exit code and output. Runs of one CliHome share
 * that folder, so a later run sees what an earlier one stored.
 */
#include "cli_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace tavi::test {

QList<QByteArray> CliResult::lines() const {
    QList<QByteArray> out;
    // The member needs this-> because the local list has the same name. Blank lines are dropped,
    // so the newline at the end of the output doesn't count as a line.
    for (const QByteArray& line : this->out.split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(line);
    }
    return out;
}

CliHome::CliHome() {
    QDir().mkpath(m_dir.filePath(QStringLiteral("bin")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    if (!QFile::copy(QStringLiteral(TAVI_CLI_PATH), exe()))
        qFatal("cannot copy tavi-cli");
    // The whole program (where tavi-cli is its front) and the image plugin ship beside the executable, as in
    // a portable folder.
    const QString whole = QStringLiteral(TAVI_CLI_FULL_PATH);
    if (!whole.isEmpty() && !QFile::copy(whole, m_dir.filePath(QStringLiteral("bin/tavi-cli-full"))))
        qFatal("cannot copy tavi-cli-full");
    if (!QFile::copy(QStringLiteral(TAVI_IMAGE_PLUGIN_PATH), imagePlugin()))
        qFatal("cannot copy tavi_image_plugin");
}

QString CliHome::imagePlugin() const {
    return m_dir.filePath(QStringLiteral("bin/") +
                          QFileInfo(QStringLiteral(TAVI_IMAGE_PLUGIN_PATH)).fileName());
}

QString CliHome::exe() const {
    return m_dir.filePath(QStringLiteral("bin/tavi-cli"));
}

QString CliHome::home() const {
    return m_dir.filePath(QStringLiteral("home"));
}

QString CliHome::userData() const {
    return m_dir.filePath(QStringLiteral("bin/userdata"));
}

void CliHome::start(QProcess& process, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Per-user fallbacks (if the portable root were refused) stay inside the temporary folder too.
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/config")));
    env.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("home")));
    // Applied last, so a value from setEnv() wins over the defaults above.
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(exe(), args);
}

CliResult CliHome::runServing(const QStringList& args, int timeoutMs) {
    QProcess process;
    start(process, args);
    CliResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.closeWriteChannel();
    QSignalSpy finished(&process, &QProcess::finished);
    // Waiting on the spy runs this thread's event loop, which waitForFinished() in run() does not.
    if (!finished.wait(timeoutMs)) {
        // On a timeout the result keeps exit code -1 and empty output, even if the child had
        // printed something.
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

CliResult CliHome::run(const QStringList& args, const QByteArray& input, int timeoutMs) {
    QProcess process;
    start(process, args);
    CliResult result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin gives the child an end of file; a command that reads its input to the end
    // would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash is reported as -1, since exitCode() is valid for normal exits only.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace tavi::test
