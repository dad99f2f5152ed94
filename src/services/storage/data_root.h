#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tavi {

// The location service: where the application's files and temporary files go.
class DataPaths {
public:
    virtual ~DataPaths() = default;
    // Database, skills and (in portable mode) the preferences file live here.
    virtual QString appDataPath() const = 0;
    // Browser profiles and other throw-away files.
    virtual QString tempPath() const = 0;

    // The service the application asks; the per-user default until the portable root is installed.
    static DataPaths& current();
    static void setCurrent(std::shared_ptr<DataPaths> provider);
};

// The operating system's per-user locations.
class SystemDataPaths : public DataPaths {
public:
    QString appDataPath() const override;
    QString tempPath() const override;
};

// Portable mode: application files under `rootPath`, temporary files wherever `inner` puts them.
class PortableDataPaths : public DataPaths {
public:
    PortableDataPaths(std::shared_ptr<DataPaths> inner, QString rootPath);
    QString appDataPath() const override { return rootPath; }
    QString tempPath() const override { return inner->tempPath(); }

    const std::shared_ptr<DataPaths> inner;
    const QString rootPath;
};

// Prepares "userdata" inside `executableDir` (created if missing, proven writable by writing a file in it);
// nothing when it cannot be used. The file has no name where the system can make one (Linux); elsewhere, or
// with `unnamedProbe` false, it is a probe file of this process's own, removed again.
std::optional<QString> tryPreparePortableRoot(const QString& executableDir, bool unnamedProbe = true);

// Installs the portable root beside the running executable as the location service and the preferences
// storage; false when the per-user defaults stay in force.
QCoro::Task<bool> installPortableDataRoot();
// Same, for a given executable folder (tests).
QCoro::Task<bool> installPortableDataRootAt(QString executableDir);

} // namespace tavi
