#include "services/storage/data_root.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "services/settings/prefs_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavi {

namespace {
std::shared_ptr<DataPaths>& currentProvider() {
    static std::shared_ptr<DataPaths> provider = std::make_shared<SystemDataPaths>();
    return provider;
}

[[noreturn]] void fail(const QString& what) {
    throw TaviException(what);
}

// Creates, writes and removes a file in `root`. A name of this process's own: processes starting side by side
// must not write, and delete, each other's probe (the loser would wrongly fall back to the per-user folder).
// Throws with the reason when the folder takes no file.
void writeNamedProbe(const QString& root) {
    QTemporaryFile probe(QDir(root).filePath(QStringLiteral(".tavi-write-probe-") +
                                             QString::number(QCoreApplication::applicationPid()) +
                                             QStringLiteral("-XXXXXX")));
    probe.setAutoRemove(false);
    if (!probe.open())
        fail(probe.errorString());
    const QString probePath = probe.fileName();
    const bool written = probe.write("ok", 2) == 2 && probe.flush();
    const QString writeError = probe.errorString();
    probe.close();
    if (!written || probe.error() != QFileDevice::NoError) {
        QFile::remove(probePath);
        fail(written ? probe.errorString() : writeError);
    }
    if (!QFile::remove(probePath))
        fail(QStringLiteral("探测文件删不掉：") + probePath);
}

// A file written in `root` without ever having a name (O_TMPFILE), so there is nothing another process could
// meet and nothing to remove: true when that worked. False where the file system cannot make one (FAT, some
// network and FUSE file systems) or the folder takes no file; the named probe then decides and says why.
bool writesUnnamedFile(const QString& root) {
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    const int fd = ::open(QFile::encodeName(root).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "ok", 2) == 2;
    return ::close(fd) == 0 && written;
#else
    Q_UNUSED(root)
    return false;
#endif
}
} // namespace

DataPaths& DataPaths::current() {
    return *currentProvider();
}

void DataPaths::setCurrent(std::shared_ptr<DataPaths> provider) {
    currentProvider() = std::move(provider);
}

QString SystemDataPaths::appDataPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString SystemDataPaths::tempPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

PortableDataPaths::PortableDataPaths(std::shared_ptr<DataPaths> inner, QString rootPath)
    : inner(std::move(inner))
    , rootPath(std::move(rootPath)) {}

std::optional<QString> tryPreparePortableRoot(const QString& executableDir, bool unnamedProbe) {
    const QString root = QDir(executableDir).filePath(QStringLiteral("userdata"));
    try {
        const QFileInfo info(root);
        if (info.exists() && !info.isDir())
            fail(QStringLiteral("同名的文件挡住了目录"));
        if (!info.exists() && !QDir().mkpath(root))
            fail(QStringLiteral("无法创建目录"));
        if (!unnamedProbe || !writesUnnamedFile(root))
            writeNamedProbe(root);
        // The shared name of earlier builds, if one was left behind.
        QFile::remove(QDir(root).filePath(QStringLiteral(".tavi-write-probe")));
    } catch (const std::exception& e) {
        debugLog(lcStorage,
                 QStringLiteral("便携数据目录不可用（") + root + QStringLiteral("）：") + errorText(e));
        return std::nullopt;
    }
    return QFileInfo(root).absoluteFilePath();
}

QCoro::Task<bool> installPortableDataRootAt(QString executableDir) {
    const std::optional<QString> root = tryPreparePortableRoot(executableDir);
    if (!root)
        co_return false;
    DataPaths::setCurrent(std::make_shared<PortableDataPaths>(currentProvider(), *root));
    Preferences::installStorage(co_await PreferencesFile::open(*root));
    debugLog(lcStorage, QStringLiteral("数据目录：") + *root);
    co_return true;
}

QCoro::Task<bool> installPortableDataRoot() {
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return installPortableDataRootAt(QFileInfo(exe.canonicalFilePath()).absolutePath());
}

} // namespace tavi
