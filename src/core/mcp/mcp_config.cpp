/*
 * Reads "mcp.json" into server entries, merges pasted entries into its text, and finds or fills in
 * "${secret:NAME}" placeholders. parseMcpConfig hands each entry to serverOf, which uses pairsOf
 * for env and headers; the faults these two find go into the entry's problem, while a file of the
 * wrong shape throws. Parsing leaves placeholders as they stand, so values hold no secret until
 * withSecrets is called on them. addMcpServers works on the JSON itself rather than on parsed
 * entries, which keeps members this code does not know.
 */
#include "core/mcp/mcp_config.h"

#include "core/util/json.h"

#include <QRegularExpression>

namespace tavi {

namespace {

// Built once, on first use. Capture 1 is the bare name: "Bearer ${secret:KEY}" gives "KEY".
const QRegularExpression& secretPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\$\{secret:([A-Za-z0-9_.\-]+)\})"));
    return pattern;
}

// Numbers and booleans are taken as their JSON text, so 8080 becomes "8080" and true becomes
// "true". A null, array or object value is left out and reported in `problem`, and the remaining
// pairs are still read. A missing or null member is simply empty.
McpServerConfig::Pairs pairsOf(const Json& object, const char* key, QString& problem) {
    McpServerConfig::Pairs out;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return out;
    if (!it->is_object()) {
        problem = QStringLiteral("“") + QString::fromLatin1(key) + QStringLiteral("”要是一个对象");
        return out;
    }
    for (const auto& [k, v] : it->items()) {
        if (v.is_string())
            out.append({fromUtf8(k), fromUtf8(v.get<std::string>())});
        else if (v.is_number() || v.is_boolean())
            out.append({fromUtf8(k), fromUtf8(v.dump())});
        else
            problem = QStringLiteral("“") + QString::fromLatin1(key) + QStringLiteral("”里的 ") +
                      fromUtf8(k) + QStringLiteral(" 要是文本");
    }
    return out;
}

// Reads on after a problem, so that the entry can be listed with as much as is known about it.
// There is one problem text, and a later assignment replaces an earlier one.
McpServerConfig serverOf(const QString& name, const Json& entry) {
    McpServerConfig server;
    server.name = name;
    if (!entry.is_object()) {
        server.problem = QStringLiteral("这一项要是一个对象");
        return server;
    }
    server.disabled = entry.value("disabled", false);
    const QString type = jsonString(entry, "type").value_or(QString());
    server.command = jsonString(entry, "command").value_or(QString()).trimmed();
    server.url = jsonString(entry, "url").value_or(QString()).trimmed();
    if (const auto args = entry.find("args"); args != entry.end() && args->is_array()) {
        for (const Json& a : *args) {
            // An argument written as a number is kept as its JSON text: 3000 becomes "3000".
            if (a.is_string())
                server.args << fromUtf8(a.get<std::string>());
            else
                server.args << fromUtf8(a.dump());
        }
    } else if (args != entry.end() && !args->is_null()) {
        server.problem = QStringLiteral("“args”要是一个数组");
    }
    server.cwd = jsonString(entry, "cwd").value_or(QString());
    server.env = pairsOf(entry, "env", server.problem);
    server.headers = pairsOf(entry, "headers", server.problem);
    if (const auto timeout = entry.find("timeout"); timeout != entry.end() && timeout->is_number()) {
        const double seconds = timeout->get<double>();
        // 1.5 gives 1500 ms. Zero, a negative number or more than a day (86400 s) leaves the
        // default in place without a problem.
        if (seconds > 0 && seconds <= 24 * 3600)
            server.callTimeout = std::chrono::milliseconds(qint64(seconds * 1000));
    }
    // "type" matters only for this refusal; otherwise the transport follows from which member is
    // filled, and "url" wins when "command" is there too.
    if (type == QLatin1String("sse")) {
        server.problem = QStringLiteral("不支持旧的 HTTP+SSE 传输，请用服务器的 Streamable HTTP 地址");
    } else if (!server.url.isEmpty()) {
        server.transport = McpServerConfig::Transport::http;
        // The part before the first colon, in lower case, so "HTTPS:…" is accepted as well.
        const QString scheme = server.url.section(QLatin1Char(':'), 0, 0).toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            server.problem = QStringLiteral("“url”要是 http 或 https 地址");
    } else if (!server.command.isEmpty()) {
        server.transport = McpServerConfig::Transport::stdio;
    } else if (server.problem.isEmpty()) {
        server.problem = QStringLiteral("要有“command”（本机程序）或“url”（HTTP 地址）");
    }
    return server;
}

} // namespace

// Names come in order of first use, env before headers. Only values are searched, not the keys,
// and not the command, arguments or url either.
QStringList McpServerConfig::secretNames() const {
    QStringList names;
    auto collect = [&names](const Pairs& pairs) {
        for (const auto& [key, value] : pairs) {
            for (const QString& n : secretNamesIn(value)) {
                if (!names.contains(n))
                    names << n;
            }
        }
    };
    collect(env);
    collect(headers);
    return names;
}

QList<McpServerConfig> parseMcpConfig(const QByteArray& text) {
    const std::optional<Json> root = parseJson(text);
    if (!root)
        throw McpConfigException(QStringLiteral("mcp.json 不是合法的 JSON"));
    if (!root->is_object())
        throw McpConfigException(QStringLiteral("mcp.json 要是一个 JSON 对象"));
    const auto servers = root->find("mcpServers");
    // A file without "mcpServers" is valid and lists no servers.
    if (servers == root->end())
        return {};
    if (!servers->is_object())
        throw McpConfigException(QStringLiteral("mcp.json 里的“mcpServers”要是一个对象"));
    QList<McpServerConfig> out;
    for (const auto& [name, entry] : servers->items()) {
        McpServerConfig server = serverOf(fromUtf8(name), entry);
        // A blank name does not hide a problem that serverOf found.
        if (server.name.trimmed().isEmpty() && server.problem.isEmpty())
            server.problem = QStringLiteral("服务器名字不能为空");
        out.append(std::move(server));
    }
    return out;
}

namespace {

// Tells a named entry from the members of a server object pasted without its name: in {"command":
// "npx", "args": []} the members are a text and an array, so neither passes.
bool looksLikeServer(const Json& entry) {
    return entry.is_object() && (entry.contains("command") || entry.contains("url"));
}

// The named entries of what was pasted, or nothing when it names no server.
std::optional<Json> pastedServers(const QByteArray& pasted) {
    // Tried as it stands first; only text that is not JSON by itself gets braces put around it.
    std::optional<Json> value = parseJson(pasted);
    // `"name": {…}` as a README shows it inside its own braces; a trailing comma copied along is dropped.
    if (!value) {
        // Trimmed first, so that a comma before a line break is the last byte: `"a": {…},` becomes
        // `{"a": {…}}`.
        QByteArray wrapped = pasted.trimmed();
        if (wrapped.endsWith(','))
            wrapped.chop(1);
        value = parseJson(QByteArray("{") + wrapped + "}");
    }
    if (!value || !value->is_object())
        return std::nullopt;
    // Under an explicit "mcpServers" the entries are not checked here; what is wrong with one
    // shows as its problem when the file is parsed.
    if (const auto servers = value->find("mcpServers"); servers != value->end())
        return servers->is_object() && !servers->empty() ? std::optional<Json>(*servers) : std::nullopt;
    if (value->empty())
        return std::nullopt;
    // Without that key, one entry that does not look like a server rejects the whole paste, so
    // that some other JSON object is not taken for a list of servers.
    for (const auto& [name, entry] : value->items()) {
        if (!looksLikeServer(entry))
            return std::nullopt;
    }
    return value;
}

} // namespace

// Works on text in memory and returns the new text; writing it is up to the caller. It is all or
// nothing: a taken name throws before `added` is touched or anything is returned, even if names
// before it were free.
QByteArray addMcpServers(const QByteArray& existing, const QByteArray& pasted, QStringList* added) {
    const std::optional<Json> servers = pastedServers(pasted);
    if (!servers)
        throw McpConfigException(
            QStringLiteral("没认出服务器配置：要像 {\"mcpServers\": {\"名字\": {\"command\": …}}} "
                           "或 \"名字\": {\"url\": …} 这样"));
    // The starting point when there is no file yet or only white space in it.
    Json root = Json{{"mcpServers", Json::object()}};
    if (!existing.trimmed().isEmpty()) {
        const std::optional<Json> current = parseJson(existing);
        // An "mcpServers" of the wrong type is refused like unreadable JSON, since putting a table
        // in its place would lose what the user wrote.
        if (!current || !current->is_object() ||
            (current->contains("mcpServers") && !(*current)["mcpServers"].is_object()))
            throw McpConfigException(QStringLiteral("mcp.json 现在读不了，先把它改好再添加（文件没有动）"));
        root = *current;
        if (!root.contains("mcpServers"))
            root["mcpServers"] = Json::object();
    }
    Json& table = root["mcpServers"];
    QStringList names;
    for (const auto& [name, entry] : servers->items()) {
        if (table.contains(name))
            throw McpConfigException(QStringLiteral("已经有叫 ") + fromUtf8(name) +
                                     QStringLiteral(" 的服务器了，换个名字或先在 mcp.json 里删掉它"));
        table[name] = entry;
        names << fromUtf8(name);
    }
    if (added)
        *added = names;
    // Indented by two spaces, with non-ASCII text written as it is. Bytes that are not valid UTF-8
    // are replaced; the default handler would throw on them.
    return QByteArray::fromStdString(root.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

// A name used twice is listed twice; McpServerConfig::secretNames() removes the repeats.
// "${secret:}" does not count, because a name needs at least one character.
QStringList secretNamesIn(const QString& value) {
    QStringList names;
    auto it = secretPattern().globalMatch(value);
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// Copies the text between matches and puts each secret in place of its match. With "Bearer
// ${secret:KEY}!" and the secret "abc", the match spans 7 to 20, so "Bearer " and "abc" are added,
// then "!" from 20 on. Matching runs over `value`, not the output, so a placeholder inside a
// secret is not expanded.
QString withSecrets(const QString& value,
                    const std::function<std::optional<QString>(const QString&)>& lookup) {
    QString out;
    qsizetype from = 0;
    auto it = secretPattern().globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        const std::optional<QString> secret = lookup(name);
        // Only a missing secret throws; an empty one is put in as it is.
        if (!secret)
            throw McpConfigException(QStringLiteral("密钥 ") + name +
                                     QStringLiteral(" 还没保存（用 tavi-cli mcp secret ") + name +
                                     QStringLiteral(" 从标准输入存进去）"));
        out += value.mid(from, match.capturedStart() - from) + *secret;
        from = match.capturedEnd();
    }
    out += value.mid(from);
    return out;
}

// Allows the same characters as the capture in secretPattern(). Change both together, or a secret
// could be saved under a name that no placeholder can refer to.
bool isSecretName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z0-9_.\-]+$)"));
    return pattern.match(name).hasMatch();
}

} // namespace tavi
