/*
 * Keeps one entry per server configured in mcp.json, connects the enabled ones in the background
 * and gathers their tools. reload() compares the file with the entries, carries over the unchanged
 * ones and starts _connect() for those that need it, which fills in secrets, opens a client, lists
 * its tools and writes the result into the entry. These coroutines hold a server's name and
 * attempt number, not a pointer, since the list can change or the hub can go while they wait.
 * Afterwards they look the entry up again and give up if it is gone or its number differs.
 */
#include "services/mcp/mcp_hub.h"

#include "core/mcp/mcp_log.h"
#include "core/util/error_text.h"
#include "core/util/waiters.h"
#include "services/mcp/mcp_http_transport.h"
#include "services/mcp/mcp_stdio_transport.h"
#include "services/settings/secure_store.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

namespace tavi {

namespace {

// Work nobody waits for: a failure that escapes it goes to the log.
QCoro::Task<> logged(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcMcp).noquote() << what << errorText(std::current_exception());
    }
}

// A QCoro task starts running at once and goes on after its Task object is destroyed, so dropping
// the result does not stop the work.
void detach(QCoro::Task<> task, QString what) {
    (void)logged(std::move(task), std::move(what));
}

} // namespace

QString mcpStateName(McpHub::State state) {
    switch (state) {
    case McpHub::State::disabled:
        return QStringLiteral("disabled");
    case McpHub::State::starting:
        return QStringLiteral("starting");
    case McpHub::State::connected:
        return QStringLiteral("connected");
    case McpHub::State::failed:
        return QStringLiteral("failed");
    }
    return QString();
}

QString McpHub::clientVersion() {
    return QStringLiteral(TAVI_VERSION);
}

McpHub::McpHub(QString configFile, std::shared_ptr<SecureStore> secrets, QString clientVersion,
               QObject* parent)
    : QObject(parent)
    , m_configFile(std::move(configFile))
    , m_secrets(std::move(secrets))
    , m_clientVersion(std::move(clientVersion)) {
    // Each file event restarts this timer, so a burst leads to one read 300 ms after its last
    // event: events at 0, 100 and 250 ms are read at 550 ms.
    m_settle.setSingleShot(true);
    m_settle.setInterval(300);
    connect(&m_settle, &QTimer::timeout, this, &McpHub::_fileMoved);
}

void McpHub::setWatching(bool on) {
    if (!on) {
        m_watcher.reset();
        // Drops a read that an earlier event had already scheduled.
        m_settle.stop();
        return;
    }
    if (m_watcher)
        return;
    m_watcher = std::make_unique<QFileSystemWatcher>();
    // The folder too: editors save by writing a new file and renaming it over the old one, which ends the
    // watch on the file itself; and the file may not exist yet.
    m_watcher->addPath(QFileInfo(m_configFile).absolutePath());
    if (QFileInfo::exists(m_configFile))
        m_watcher->addPath(m_configFile);
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(); });
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
}

void McpHub::_fileMoved() {
    // A file that was replaced or has just appeared is not on the watch list, so it is added again
    // here.
    if (m_watcher && QFileInfo::exists(m_configFile) && !m_watcher->files().contains(m_configFile))
        m_watcher->addPath(m_configFile);
    QFile file(m_configFile);
    // A file that is missing or cannot be opened reads as empty, which equals the m_lastRead that
    // reload() leaves in that case, so it is not reported over and over.
    const QByteArray now = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Another file of the folder changed, or the same bytes were written again.
    if (now == m_lastRead)
        return;
    qCInfo(lcMcp).noquote() << "mcp.json changed on disk; reading it again";
    reload();
}

McpHub::~McpHub() {
    // The clients end their transports (and so the processes) as they go.
    for (Server& server : m_servers)
        server.client.reset();
}

std::unique_ptr<McpTransport> McpHub::makeTransport(const McpServerConfig& config) {
    if (!config.problem.isEmpty())
        throw McpException(config.problem);
    if (config.transport == McpServerConfig::Transport::http)
        return std::make_unique<McpHttpTransport>(config.name, QUrl(config.url), config.headers);
    return std::make_unique<McpStdioTransport>(
        McpStdioTransport::Launch{config.name, config.command, config.args, config.env, config.cwd});
}

// Reads the named secrets first and substitutes them afterwards, because the lookup passed to
// withSecrets() is a plain function and cannot wait for the store. A failing store ends the whole
// attempt, while a secret that is merely absent, or a null store, makes the lookup return nothing.
QCoro::Task<McpServerConfig> McpHub::withStoredSecrets(McpServerConfig config,
                                                       std::shared_ptr<SecureStore> secrets) {
    QHash<QString, QString> found;
    for (const QString& name : config.secretNames()) {
        std::optional<QString> value;
        if (secrets) {
            try {
                value = co_await secrets->readSecret(name);
            } catch (const std::exception& e) {
                throw McpConfigException(QStringLiteral("读不到密钥 ") + name + QStringLiteral("：") +
                                         errorText(e));
            }
        }
        if (value)
            found.insert(name, *value);
    }
    const auto lookup = [&found](const QString& name) -> std::optional<QString> {
        if (!found.contains(name))
            return std::nullopt;
        return found.value(name);
    };
    for (auto& [key, value] : config.env)
        value = withSecrets(value, lookup);
    for (auto& [key, value] : config.headers)
        value = withSecrets(value, lookup);
    co_return config;
}

QCoro::Task<std::shared_ptr<McpClient>>
McpHub::open(McpServerConfig config, std::shared_ptr<SecureStore> secrets, QString clientVersion) {
    // The filled-in copy stays local to this call. The entry keeps the config as written in the
    // file, which is what reload() compares against.
    const McpServerConfig filled = co_await withStoredSecrets(config, secrets);
    auto client = std::make_shared<McpClient>(makeTransport(filled));
    co_await client->connect(clientVersion, kConnectTimeout);
    co_return client;
}

// The pointer holds only while m_servers stays as it is, so look the server up again after a wait
// or a reload. Returns null for an unknown name.
McpHub::Server* McpHub::_find(const QString& name) {
    for (Server& s : m_servers) {
        if (s.config.name == name)
            return &s;
    }
    return nullptr;
}

const McpHub::Server* McpHub::server(const QString& name) const {
    for (const Server& s : m_servers) {
        if (s.config.name == name)
            return &s;
    }
    return nullptr;
}

QList<std::shared_ptr<McpTool>> McpHub::tools() const {
    QList<std::shared_ptr<McpTool>> out;
    for (const Server& s : m_servers) {
        // A server that is starting, failed or disabled contributes nothing.
        if (s.state == State::connected)
            out += s.tools;
    }
    return out;
}

// Raising the number makes work begun under the old one fail its check against this entry. The
// client leaves the entry before it is closed, and closing goes on in the background, so the entry
// can be reused or destroyed right away.
void McpHub::_end(Server& server) {
    ++server.attempt;
    server.tools.clear();
    if (auto client = std::exchange(server.client, nullptr))
        detach(client->close(), QStringLiteral("[mcp] 关闭服务器"));
}

void McpHub::reload() {
    QList<McpServerConfig> configs;
    m_configProblem.clear();
    m_lastRead.clear();
    QFile file(m_configFile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            m_configProblem = QStringLiteral("mcp.json 打不开：") + file.errorString();
        } else {
            try {
                // Stored before parsing, so a broken file is remembered too and the same bytes do
                // not cause another read from _fileMoved().
                m_lastRead = file.readAll();
                configs = parseMcpConfig(m_lastRead);
            } catch (const McpConfigException& e) {
                m_configProblem = e.message() + QStringLiteral("（文件保持原样）");
            }
        }
    }
    if (!m_configProblem.isEmpty()) {
        // A broken file changes nothing that runs: the servers started from the last good read stay.
        qCWarning(lcMcp).noquote() << m_configProblem;
        Q_EMIT changed();
        return;
    }
    QList<Server> next;
    for (const McpServerConfig& config : configs) {
        Server* old = _find(config.name);
        // An entry is kept only if its whole config is equal. It moves over with its client,
        // tools, state and attempt number, so an unchanged server is not interrupted; any
        // difference means a fresh entry and a new connection.
        if (old && old->config == config) {
            next.append(std::move(*old));
            old->config.name.clear(); // taken over
            continue;
        }
        Server fresh;
        fresh.config = config;
        fresh.state = config.disabled ? State::disabled : State::starting;
        next.append(std::move(fresh));
    }
    for (Server& gone : m_servers) {
        // clear() above made the names of carried-over entries null. What still has a name was
        // removed from the file or changed in it, and its connection is ended.
        if (!gone.config.name.isNull())
            _end(gone);
    }
    m_servers = std::move(next);
    for (Server& s : m_servers) {
        // Matches fresh entries and carried-over ones still connecting. The latter get a new
        // number too, so their earlier _connect() finds itself outdated and closes what it opened.
        if (s.state == State::starting && !s.client) {
            if (!s.config.problem.isEmpty()) {
                s.state = State::failed;
                s.error = s.config.problem;
                continue;
            }
            const quint64 attempt = ++s.attempt;
            detach(_connect(s.config.name, attempt), QStringLiteral("[mcp] 连接服务器"));
        }
    }
    Q_EMIT changed();
}

QStringList McpHub::addServers(const QByteArray& pasted) {
    QByteArray existing;
    QFile file(m_configFile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw McpConfigException(QStringLiteral("mcp.json 打不开：") + file.errorString());
        existing = file.readAll();
        file.close();
    }
    QStringList added;
    // Merging comes before the file is opened for writing, so pasted text that makes it throw
    // leaves the file untouched.
    const QByteArray next = addMcpServers(existing, pasted, &added);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed or short
    // write leaves the old mcp.json whole.
    QSaveFile out(m_configFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(next) != next.size() || !out.commit())
        throw McpConfigException(QStringLiteral("mcp.json 写不进去：") + out.errorString());
    // Also records the new bytes in m_lastRead, so the watcher event caused by this write finds
    // nothing changed.
    reload();
    return added;
}

void McpHub::reconnect(const QString& name) {
    Server* s = _find(name);
    if (!s)
        return;
    _end(*s);
    s->error.clear();
    if (!s->config.problem.isEmpty()) {
        s->state = State::failed;
        s->error = s->config.problem;
        Q_EMIT changed();
        return;
    }
    s->state = State::starting;
    // Copied before the signal, since a slot may change the server list and leave s dangling.
    // _end() has already raised the number.
    const quint64 attempt = s->attempt;
    Q_EMIT changed();
    detach(_connect(name, attempt), QStringLiteral("[mcp] 重新连接服务器"));
}

// The named server must exist when this is called, as its entry is read without a check. Runs
// until the first real wait inside the caller, then continues from the event loop.
QCoro::Task<> McpHub::_connect(QString name, quint64 attempt) {
    QPointer<McpHub> self(this);
    // A copy, because the entry can move or vanish during the waits below.
    const McpServerConfig config = _find(name)->config;
    std::shared_ptr<McpClient> client;
    QList<mcp::ToolInfo> infos;
    QString failure;
    // Connecting and listing tools share one failure path. If open() throws, client stays null; if
    // listTools() throws, client is set and still has to be closed.
    try {
        client = co_await open(config, m_secrets, m_clientVersion);
        infos = co_await client->listTools(kConnectTimeout);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    Server* s = self ? self->_find(name) : nullptr;
    // The hub or the server is gone, or a reconnect, reload or shutdown has raised the number. The
    // new client belongs to no entry, so it is closed here and the entry is left alone.
    if (!s || s->attempt != attempt) {
        if (client)
            co_await client->close();
        co_return;
    }
    if (!failure.isEmpty()) {
        if (client)
            detach(client->close(), QStringLiteral("[mcp] 关闭服务器"));
        s->state = State::failed;
        s->error = failure;
        qCWarning(lcMcp).noquote() << name << "failed:" << failure;
        Q_EMIT changed();
        co_return;
    }
    // Tools get only a weak pointer: tools() hands them out, and a list held elsewhere should not
    // be what keeps a removed server's client alive.
    std::weak_ptr<McpClient> weak = client;
    for (const mcp::ToolInfo& info : infos)
        s->tools.append(std::make_shared<McpTool>(name, info, weak, config.callTimeout));
    // Set before the handlers are installed, because _refreshTools() gives up when the entry has
    // no client.
    s->client = client;
    s->state = State::connected;
    client->setToolsChangedHandler([self, name, attempt] {
        if (self)
            detach(self->_refreshTools(name, attempt), QStringLiteral("[mcp] 刷新工具"));
    });
    // Captures the name and number, not s, which a reload would leave dangling. When the hub
    // itself ends the connection through _end() or shutdown(), the raised number makes this
    // return, so a deliberate close is not shown as a failure.
    client->setClosedHandler([self, name, attempt](QString reason) {
        Server* gone = self ? self->_find(name) : nullptr;
        if (!gone || gone->attempt != attempt)
            return;
        gone->state = State::failed;
        gone->error = reason;
        gone->tools.clear();
        Q_EMIT self->changed();
    });
    Q_EMIT changed();
}

QCoro::Task<> McpHub::_refreshTools(QString name, quint64 attempt) {
    QPointer<McpHub> self(this);
    Server* s = _find(name);
    if (!s || s->attempt != attempt || !s->client)
        co_return;
    // Holds the client through the wait, during which _end() may drop the entry's own reference.
    std::shared_ptr<McpClient> client = s->client;
    const std::chrono::milliseconds timeout = s->config.callTimeout;
    QList<mcp::ToolInfo> infos;
    try {
        infos = co_await client->listTools(kConnectTimeout);
    } catch (const std::exception& e) {
        qCWarning(lcMcp).noquote() << name << "tool refresh failed:" << errorText(e);
        // A failed refresh leaves the previous tools and the connected state in place.
        co_return;
    }
    s = self ? self->_find(name) : nullptr;
    // Checked again after the wait, so a late list is not written over an entry that has since
    // been restarted.
    if (!s || s->attempt != attempt)
        co_return;
    s->tools.clear();
    for (const mcp::ToolInfo& info : infos)
        s->tools.append(std::make_shared<McpTool>(name, info, client, timeout));
    qCInfo(lcMcp).noquote() << name << "now has" << infos.size() << "tools";
    Q_EMIT changed();
}

// Empties all entries first and waits for the closes afterwards, from a local list, so changes to
// m_servers during a wait do not disturb the loop. The raised numbers make connections still in
// progress close themselves when they finish. Disabled servers keep their state; the rest become
// failed, and changed() is not emitted.
QCoro::Task<> McpHub::shutdown() {
    QPointer<McpHub> self(this);
    QList<std::shared_ptr<McpClient>> clients;
    for (Server& s : m_servers) {
        ++s.attempt;
        s.tools.clear();
        if (s.client)
            clients.append(std::exchange(s.client, nullptr));
        if (s.state != State::disabled)
            s.state = State::failed;
    }
    for (const auto& client : clients)
        co_await client->close();
}

// Looks every 50 ms whether a server is still starting and returns when none is, when the limit
// has passed or when the hub is gone. It does not say which, so callers must read the states.
// Failed counts as settled, and the last pause can overrun the limit slightly.
QCoro::Task<> McpHub::settled(std::chrono::milliseconds limit) {
    QPointer<McpHub> self(this);
    QElapsedTimer clock;
    clock.start();
    auto starting = [&self] {
        if (!self)
            return false;
        for (const Server& s : self->m_servers) {
            if (s.state == State::starting)
                return true;
        }
        return false;
    };
    while (starting() && clock.elapsed() < limit.count())
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
}

} // namespace tavi

#include "moc_mcp_hub.cpp"
