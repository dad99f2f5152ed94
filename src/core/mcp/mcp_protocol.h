#pragma once

// The Model Context Protocol as this client speaks it: JSON-RPC 2.0 messages, the versions it accepts, the
// tools a server lists and how a tool's result becomes the text the model reads.

#include "core/tools/tavi_tool.h"
#include "core/util/exceptions.h"
#include "core/util/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavi {

// A server broke the protocol, answered with an error, went away or did not answer in time; message() is a
// sentence for the user (the server's name is added by whoever shows it).
class McpException : public TaviException {
public:
    using TaviException::TaviException;
};

namespace mcp {

// The revision this client asks for, and those it accepts in a server's answer.
inline const QString kProtocolVersion = QStringLiteral("2025-06-18");
QStringList acceptedVersions();

// JSON-RPC error codes used here.
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidRequest = -32600;

Json request(qint64 id, const char* method, Json params = Json::object());
Json notification(const char* method, Json params = Json::object());
Json resultFor(const Json& id, Json result);
Json errorFor(const Json& id, int code, const QString& message);

// The "initialize" parameters: this client's name ("Tavi") and version, no optional capabilities.
Json initializeParams(const QString& clientVersion);

// One incoming message, sorted by what it is.
struct Message {
    enum class Kind { request, notification, result, error };
    Kind kind = Kind::notification;
    Json id;        // requests and answers
    QString method; // requests and notifications
    Json params;    // requests and notifications
    Json result;    // results
    int errorCode = 0;
    QString errorMessage; // errors

    // A JSON-RPC message, or McpException when the value is none. A batch (an array) is not read here.
    static Message from(const Json& value);
};

// Splits one line or body into its messages: one object, or the objects of a batch. McpException when the
// text is not JSON or holds something that is not a message.
QList<Message> parseMessages(const QByteArray& text);

// A tool as the server describes it.
struct ToolInfo {
    QString name;
    QString title;
    QString description;
    Json inputSchema = Json::object();

    // McpException for an entry without a name.
    static ToolInfo from(const Json& entry);
};

// The name the model sees: "<server>__<tool>", every character outside [A-Za-z0-9_-] replaced by "_", cut
// to 64 characters (the longest name model services take).
QString exposedToolName(const QString& server, const QString& tool);
inline constexpr int kMaxToolNameLength = 64;

// A "tools/call" result as the model and the page take it: text content in order; images in the data for
// the call's tile ("image_base64", the first one) with a line telling the model an image was shown;
// resource links and embedded text resources as text; "isError" makes the whole result a failure.
ToolResult toolResultFrom(const Json& result);

} // namespace mcp
} // namespace tavi
