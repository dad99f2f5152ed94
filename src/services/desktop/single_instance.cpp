#include "services/desktop/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace tavi {

namespace {
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");

QString userName() {
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}
} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(dataFolder))
    , m_name(serverName(m_folder)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so a start that finds the lock free also finds the name free.
    m_server.reset();
    m_lock.reset();
}

QString SingleInstance::serverName(const QString& dataFolder) {
    const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    const QString path = canonical.isEmpty() ? QFileInfo(dataFolder).absoluteFilePath() : canonical;
    const QByteArray digest = QCryptographicHash::hash((userName() + QLatin1Char('\n') + path).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return QStringLiteral("tavi-") + QString::fromLatin1(digest.toHex().left(16));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds answerLimit) {
    auto lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(kLockName));
    // A lock left by a process that died is taken over at once: QLockFile finds its owner gone.
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        _listen();
        return Claim::Running;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        m_failure =
            QStringLiteral("数据目录锁不上（") + QDir(m_folder).filePath(kLockName) + QStringLiteral("）");
        return Claim::Unavailable;
    }
    return _askHolder(answerLimit) ? Claim::HandedOver : Claim::NoAnswer;
}

void SingleInstance::_listen() {
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock means a socket of that name is a leftover of a process that died.
    QLocalServer::removeServer(m_name);
    if (!m_server->listen(m_name)) {
        // The lock still keeps others out; only the hand-over is lost.
        m_failure =
            QStringLiteral("本地通道 ") + m_name + QStringLiteral(" 开不了：") + m_server->errorString();
        m_server.reset();
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine() == kShow) {
                    peer->write(kShown);
                    peer->flush();
                    Q_EMIT activationRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::_askHolder(std::chrono::milliseconds answerLimit) {
    const QDeadlineTimer deadline(answerLimit);
    QString lastError;
    // The holder may be starting right now, between taking the lock and listening: try again until the limit.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            socket.write(kShow);
            if (socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
                while (!socket.canReadLine() &&
                       socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                    ;
                if (socket.canReadLine() && socket.readLine() == kShown)
                    return true;
            }
        }
        lastError = socket.errorString();
        if (deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    m_failure = QStringLiteral("数据目录已被另一个 Tavi 占用，但它在 ") +
                QString::number(answerLimit.count()) + QStringLiteral(" 毫秒内没有应答（") + lastError +
                QStringLiteral("）");
    return false;
}

} // namespace tavi

#include "moc_single_instance.cpp"
