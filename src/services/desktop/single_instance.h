#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace tavi {

// One running app per data folder. The lock file in the folder decides who runs (it also catches the folder
// reached through another path, such as a symbolic link); the local socket named after the folder only
// carries the later start's "show yourself" to the one that runs.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        // This process holds the lock and listens; activationRequested tells of later starts.
        Running,
        // Another process holds the lock and was told to show its window.
        HandedOver,
        // Another process holds the lock but did not answer in time.
        NoAnswer,
        // No lock file can be made in the folder (failure() says why); nothing guards the folder.
        Unavailable,
    };
    Q_ENUM(Claim)

    // `dataFolder` must exist.
    explicit SingleInstance(QString dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to whoever holds it. Blocks for at most `answerLimit`: it runs before
    // anything else of the app, so there is nothing to keep responsive.
    Claim claim(std::chrono::milliseconds answerLimit = kAnswerLimit);
    // The reason of a NoAnswer or Unavailable, or why a Running one cannot be called up, for the log.
    const QString& failure() const { return m_failure; }

    // Short, the same for every path to one folder, different per user (names share one namespace on
    // Windows and the temporary folder on Linux).
    static QString serverName(const QString& dataFolder);
    static inline const QString kLockName = QStringLiteral("tavi.lock");
    static constexpr std::chrono::milliseconds kAnswerLimit{1500};

Q_SIGNALS:
    // A later start on the same folder asked for the window.
    void activationRequested();

private:
    void _listen();
    bool _askHolder(std::chrono::milliseconds answerLimit);

    QString m_folder;
    QString m_name;
    QString m_failure;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace tavi
