#pragma once

#include "core/util/exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tavi {

// "mcp.json" as a whole cannot be used (not JSON, no "mcpServers" object); the file is kept as it is.
class McpConfigException : public TaviException {
public:
    using TaviException::TaviException;
};

// One entry of "mcpServers", as users paste it from a server's README.
struct McpServerConfig {
    enum class Transport { stdio, http };
    using Pairs = QList<std::pair<QString, QString>>; // in the file's order

    QString name;
    Transport transport = Transport::stdio;
    QString command; // stdio: started without a shell
    QStringList args;
    Pairs env; // added to Tavi's own environment
    QString cwd;
    QString url; // http
    Pairs headers;
    bool disabled = false;
    // How long one tool call may take ("timeout", in seconds).
    std::chrono::milliseconds callTimeout{60000};
    // Why this entry cannot be started; empty when it can.
    QString problem;

    // Every "${secret:NAME}" named in env and headers, each once.
    QStringList secretNames() const;
    bool operator==(const McpServerConfig&) const = default;
};

// Reads "mcp.json": every entry of "mcpServers", in the file's order; an entry that cannot be used is listed
// with its problem. Throws McpConfigException when the file as a whole cannot be read.
QList<McpServerConfig> parseMcpConfig(const QByteArray& text);

// "mcp.json" with the servers of `pasted` added at its end, as indented JSON. `pasted` is what a server's
// README gives: a whole {"mcpServers": {…}}, an object of named entries, or one `"name": {…}` pair.
// `existing` may be empty (no file yet). McpConfigException when `pasted` names no server, when a name is
// taken, or when `existing` cannot be read (it is never replaced then). `added` gets the new names in order.
QByteArray addMcpServers(const QByteArray& existing, const QByteArray& pasted, QStringList* added = nullptr);

// The secret names a value refers to with "${secret:NAME}" (NAME: letters, digits, "_", "-", ".").
QStringList secretNamesIn(const QString& value);
// `value` with each "${secret:NAME}" replaced by lookup(NAME); McpConfigException naming the secret when
// lookup has none.
QString withSecrets(const QString& value,
                    const std::function<std::optional<QString>(const QString&)>& lookup);
// Whether NAME may be used as a secret's name.
bool isSecretName(const QString& name);

} // namespace tavi
