/*
 * Builds outgoing JSON-RPC messages and turns incoming JSON into typed values. parseMessages
 * splits received text into messages and Message::from sorts each by its members; ToolInfo::from
 * and toolResultFrom read the results of "tools/list" and "tools/call". The functions keep no
 * state, and input whose basic shape is wrong raises McpException with a reason.
 */
#include "core/mcp/mcp_protocol.h"

namespace tavi::mcp {

namespace {

QString text(const Json& object, const char* key) {
    return jsonString(object, key).value_or(QString());
}

// Prefers the title, then the name, then the bare uri. Name N, uri U and description D give
// "［资源］N：U（D）".
QString resourceLine(const Json& item) {
    const QString uri = text(item, "uri");
    QString name = text(item, "title");
    if (name.isEmpty())
        name = text(item, "name");
    QString line = QStringLiteral("［资源］") + (name.isEmpty() ? uri : name + QStringLiteral("：") + uri);
    if (const QString about = text(item, "description"); !about.isEmpty())
        line += QStringLiteral("（") + about + QStringLiteral("）");
    return line;
}

} // namespace

// kProtocolVersion is the one that initializeParams offers; the others are accepted when the
// server answers with them.
QStringList acceptedVersions() {
    return {QStringLiteral("2025-03-26"), kProtocolVersion, QStringLiteral("2025-11-25")};
}

Json request(qint64 id, const char* method, Json params) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json notification(const char* method, Json params) {
    Json message{{"jsonrpc", "2.0"}, {"method", method}};
    // Empty params are left out, so "notifications/initialized" goes out without a "params"
    // member.
    if (!params.empty())
        message["params"] = std::move(params);
    return message;
}

Json resultFor(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json errorFor(const Json& id, int code, const QString& message) {
    return Json{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", toUtf8(message)}}}};
}

Json initializeParams(const QString& clientVersion) {
    return Json{{"protocolVersion", toUtf8(kProtocolVersion)},
                {"capabilities", Json::object()},
                {"clientInfo", Json{{"name", "Tavi"}, {"version", toUtf8(clientVersion)}}}};
}

// A message with "method" is a request when it has an id and a notification when it has none.
// Without "method" it is an answer and must have an id, or nobody could be matched to it.
Message Message::from(const Json& value) {
    if (!value.is_object())
        throw McpException(QStringLiteral("服务器发来的不是 JSON-RPC 消息"));
    Message m;
    const auto method = value.find("method");
    const auto id = value.find("id");
    // A null or fractional id counts as none.
    const bool hasId = id != value.end() && (id->is_string() || id->is_number_integer());
    if (method != value.end()) {
        if (!method->is_string())
            throw McpException(QStringLiteral("服务器发来的消息方法名不是文本"));
        m.method = fromUtf8(method->get<std::string>());
        m.params = value.value("params", Json::object());
        if (hasId) {
            m.kind = Kind::request;
            m.id = *id;
        } else {
            m.kind = Kind::notification;
        }
        return m;
    }
    if (!hasId)
        throw McpException(QStringLiteral("服务器发来的回答没有 id"));
    m.id = *id;
    // Looked at before "result", so an answer that carries both is an error.
    if (const auto error = value.find("error"); error != value.end()) {
        m.kind = Kind::error;
        if (error->is_object()) {
            m.errorCode = error->value("code", 0);
            m.errorMessage = text(*error, "message");
        }
        // Keeps the failure shown to the user from ending in nothing when the server gave no
        // message.
        if (m.errorMessage.isEmpty())
            m.errorMessage = QStringLiteral("未说明的错误");
        return m;
    }
    if (const auto result = value.find("result"); result != value.end()) {
        m.kind = Kind::result;
        m.result = *result;
        return m;
    }
    throw McpException(QStringLiteral("服务器发来的回答既没有结果也没有错误"));
}

// Accepts a single message or an array of them. One bad item throws for the whole array; an empty
// array gives an empty list.
QList<Message> parseMessages(const QByteArray& text) {
    const std::optional<Json> value = parseJson(text);
    if (!value)
        throw McpException(QStringLiteral("服务器发来的不是合法 JSON：") +
                           QString::fromUtf8(text.left(120)).simplified());
    QList<Message> out;
    if (value->is_array()) {
        for (const Json& item : *value)
            out.append(Message::from(item));
    } else {
        out.append(Message::from(*value));
    }
    return out;
}

ToolInfo ToolInfo::from(const Json& entry) {
    ToolInfo info;
    // An entry that is not an object gets an empty name here and so fails with the same exception
    // as one without a name.
    info.name = entry.is_object() ? text(entry, "name") : QString();
    if (info.name.isEmpty())
        throw McpException(QStringLiteral("服务器列出的工具没有名字"));
    info.title = text(entry, "title");
    info.description = text(entry, "description");
    if (const auto schema = entry.find("inputSchema"); schema != entry.end() && schema->is_object())
        info.inputSchema = *schema;
    // Sees to it that the schema names a type, also when the server sent none or something that is
    // not an object.
    if (!info.inputSchema.contains("type"))
        info.inputSchema["type"] = "object";
    return info;
}

// Joins server and tool with "__" and turns whatever is not an ASCII letter, digit, "_" or "-"
// into "_": server "my server" and tool "read.file" give "my_server__read_file". The server's own
// tool name cannot be read back from this, so it has to be kept separately for the call.
QString exposedToolName(const QString& server, const QString& tool) {
    QString name = server + QStringLiteral("__") + tool;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool fine = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          u == '_' || u == '-';
        if (!fine)
            c = QLatin1Char('_');
    }
    // The cut is made at the end, so a long name loses the tail of the tool's part first.
    return name.left(kMaxToolNameLength);
}

// Flattens the content items into one text, a part per item in the server's order, joined by line
// breaks. Items of an unknown type add nothing.
ToolResult toolResultFrom(const Json& result) {
    if (!result.is_object())
        throw McpException(QStringLiteral("服务器的调用结果不是对象"));
    QStringList parts;
    std::optional<Json> data;
    int images = 0;
    if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
        for (const Json& item : *content) {
            const QString type = item.is_object() ? text(item, "type") : QString();
            if (type == QLatin1String("text")) {
                parts << text(item, "text");
            } else if (type == QLatin1String("image")) {
                ++images;
                // Only the first image is passed on as data; the others are just counted for the
                // note below.
                if (!data) {
                    data = Json{{"image_base64", item.value("data", std::string())},
                                {"mime_type", item.value("mimeType", std::string())}};
                }
            } else if (type == QLatin1String("resource_link")) {
                parts << resourceLine(item);
            } else if (type == QLatin1String("resource")) {
                const Json resource = item.value("resource", Json::object());
                // A resource with text is given as its line followed by that text; without text
                // only the line and a remark remain.
                if (const std::optional<QString> body = jsonString(resource, "text"))
                    parts << resourceLine(resource) + QLatin1Char('\n') + *body;
                else
                    parts << resourceLine(resource) + QStringLiteral("（二进制内容，没有转成文字）");
            } else if (type == QLatin1String("audio")) {
                parts << QStringLiteral("［音频，没有转成文字］");
            }
        }
    }
    if (images > 0) {
        parts << QStringLiteral("［工具返回了 ") + QString::number(images) +
                     QStringLiteral(" 张图片，已经显示给用户看了；你看不到图片内容］");
    }
    // Images have already added their note, so structured content is used only when no item left
    // anything to read.
    if (parts.isEmpty()) {
        // A result with only structured content still has something to say.
        if (const auto structured = result.find("structuredContent"); structured != result.end())
            parts << dumpJsonText(*structured);
    }
    const QString content = parts.join(QLatin1Char('\n'));
    // A failure gets a standard text when the server gave none, whereas a success may have empty
    // content.
    if (result.value("isError", false))
        return ToolResult::failure(content.isEmpty() ? QStringLiteral("服务器说调用失败了") : content, data);
    return ToolResult::success(content, data);
}

} // namespace tavi::mcp
