/*
 * Writes a conversation with its messages as JSON or Markdown, and reads the JSON form back.
 * messageJson and messageOf are the two halves of one row format, so a key changed in one must
 * change in the other. On import, fromJson checks the nesting depth, the syntax, the format name
 * and the version before it reads any message. Each refusal throws ConversationFormatException, so
 * a caller gets a whole conversation or nothing. The Markdown form is for reading only and leaves
 * out details such as ids.
 */
#include "core/models/conversation_export.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <algorithm>

namespace tavi::conversation_export {

namespace {

// An unset value is written as null rather than left out, so the key is present in every row;
// optionalTextOf reads null back as unset.
Json optionalText(const std::optional<QString>& v) {
    return v ? Json(toUtf8(*v)) : Json(nullptr);
}

Json optionalCount(const std::optional<std::int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Takes the reason without its full stop, which is added here. Since it never returns, the checks
// below use it as a guard and go on to read the value without an else branch.
[[noreturn]] void refuse(const QString& why) {
    throw ConversationFormatException(QStringLiteral("导入不了：") + why + QStringLiteral("。"));
}

// Counts from one for the user: index 0 is named "第 1 条消息".
QString where(qsizetype index) {
    return QStringLiteral("第 ") + QString::number(index + 1) + QStringLiteral(" 条消息");
}

// Only absence is refused here; a null member is returned like any other value, and text() then
// refuses it because it is not a string. The reference points into `object`, which must outlive
// it.
const Json& member(const Json& object, const char* key, const QString& context) {
    const auto it = object.find(key);
    if (it == object.end())
        refuse(context + QStringLiteral("缺少 ") + QLatin1String(key));
    return *it;
}

QString text(const Json& object, const char* key, const QString& context) {
    const Json& v = member(object, key, context);
    if (!v.is_string())
        refuse(context + QStringLiteral("的 ") + QLatin1String(key) + QStringLiteral(" 不是文字"));
    return fromUtf8(v.get<std::string>());
}

// Absent and null both mean unset, but a value of another type is refused rather than ignored.
std::optional<QString> optionalTextOf(const Json& object, const char* key, const QString& context) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        refuse(context + QStringLiteral("的 ") + QLatin1String(key) + QStringLiteral(" 不是文字"));
    return fromUtf8(it->get<std::string>());
}

// A number written with a fraction, such as 3.0, is parsed as floating point and so refused, even
// when its value is whole.
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key, const QString& context) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        refuse(context + QStringLiteral("的 ") + QLatin1String(key) + QStringLiteral(" 不是整数"));
    return it->get<std::int64_t>();
}

// Reads one row strictly: id, role and content must be there, the other fields may be missing or
// null and then keep their defaults. `index` is the row's position in the file and serves only to
// name the message in a refusal.
ChatMessage messageOf(const Json& row, qsizetype index) {
    const QString context = where(index);
    if (!row.is_object())
        refuse(context + QStringLiteral("不是对象"));
    ChatMessage m;
    m.id = text(row, "id", context);
    const std::optional<Role> role = parseRole(text(row, "role", context));
    // "system" is a role parseRole knows, yet it is refused too, so an imported file cannot add a
    // system message to a conversation.
    if (!role || *role == Role::system)
        refuse(context + QStringLiteral("的 role 认不出"));
    m.role = *role;
    m.content = text(row, "content", context);
    m.createdAt = optionalInteger(row, "created_at", context).value_or(0);
    m.reasoning = optionalTextOf(row, "reasoning", context);
    if (const auto images = row.find("images"); images != row.end() && !images->is_null()) {
        if (!images->is_array())
            refuse(context + QStringLiteral("的 images 不是数组"));
        for (const Json& img : *images) {
            if (!img.is_object())
                refuse(context + QStringLiteral("的图片不是对象"));
            m.images.append({text(img, "base64Data", context), text(img, "mimeType", context)});
        }
    }
    if (const auto calls = row.find("tool_calls"); calls != row.end() && !calls->is_null()) {
        if (!calls->is_array())
            refuse(context + QStringLiteral("的 tool_calls 不是数组"));
        QList<ToolCall> list;
        for (const Json& call : *calls) {
            if (!call.is_object())
                refuse(context + QStringLiteral("的工具调用不是对象"));
            const auto args = call.find("arguments");
            // Missing arguments become an empty object below, but an explicit null is refused,
            // unlike in the optional fields of the row.
            if (args != call.end() && !args->is_object())
                refuse(context + QStringLiteral("的工具参数不是对象"));
            list.append({text(call, "id", context), text(call, "name", context),
                         args == call.end() ? Json::object() : *args});
        }
        // Assigned even when the array was empty, which keeps an empty list of calls distinct from
        // none at all, as messageJson writes them ([] and null).
        m.toolCalls = list;
    }
    m.toolCallId = optionalTextOf(row, "tool_call_id", context);
    m.toolName = optionalTextOf(row, "tool_name", context);
    const std::optional<QString> origin = optionalTextOf(row, "origin", context);
    // Has to come before parseMessageOrigin, which turns an unknown name into `chat` without
    // complaint.
    if (origin && *origin != originName(MessageOrigin::chat) &&
        *origin != originName(MessageOrigin::reminder))
        refuse(context + QStringLiteral("的 origin 认不出"));
    m.origin = parseMessageOrigin(origin);
    if (const auto incomplete = row.find("incomplete"); incomplete != row.end() && !incomplete->is_null()) {
        if (!incomplete->is_boolean())
            refuse(context + QStringLiteral("的 incomplete 不是真假值"));
        m.incomplete = incomplete->get<bool>();
    }
    if (const auto failed = row.find("tool_failed"); failed != row.end() && !failed->is_null()) {
        if (!failed->is_boolean())
            refuse(context + QStringLiteral("的 tool_failed 不是真假值"));
        m.toolFailed = failed->get<bool>();
    }
    m.promptTokens = optionalInteger(row, "prompt_tokens", context);
    m.completionTokens = optionalInteger(row, "completion_tokens", context);
    return m;
}

// The time is given in the local time zone of the machine that exports.
QString timeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The limit counts code points after white space has been collapsed; the "…" comes on top of it,
// so a cut text is limit + 1 characters long.
QString oneLine(const QString& text, int limit) {
    QString flat = text.simplified();
    const QList<uint> chars = flat.toUcs4();
    if (chars.size() > limit)
        flat = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), limit) +
               QStringLiteral("…");
    return flat;
}

// Text inside a Markdown quote: every line behind "> ".
QString quoted(const QString& text) {
    // An empty line still gets its ">", otherwise it would end the quote: "a", "", "b" becomes ">
    // a", ">", "> b".
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line;
    return lines.join(QLatin1Char('\n'));
}

// Backticks inside an inline code span: a fence longer than any run inside it.
QString codeSpan(const QString& text) {
    // For text whose longest run is two backticks the fence is three; text without any gets a
    // single one.
    int longest = 0, run = 0;
    for (QChar c : text) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(longest + 1, QLatin1Char('`'));
    // A backtick at either edge would merge with the fence. Markdown strips one space from both
    // sides of a code span, so the padding does not show.
    const QString pad = text.startsWith(QLatin1Char('`')) || text.endsWith(QLatin1Char('`'))
                            ? QStringLiteral(" ")
                            : QString();
    return fence + pad + text + pad + fence;
}

} // namespace

Json messageJson(const ChatMessage& m) {
    Json images = Json::array();
    for (const ImagePart& img : m.images)
        images.push_back(Json{{"base64Data", toUtf8(img.base64Data)}, {"mimeType", toUtf8(img.mimeType)}});
    Json calls = nullptr;
    // `calls` stays null when the message has no list of calls, and becomes an array, possibly
    // empty, when it has one.
    if (m.toolCalls) {
        calls = Json::array();
        for (const ToolCall& c : *m.toolCalls)
            calls.push_back(Json{{"id", toUtf8(c.id)}, {"name", toUtf8(c.name)}, {"arguments", c.arguments}});
    }
    Json row = Json::object();
    row["id"] = toUtf8(m.id);
    row["role"] = toUtf8(roleName(m.role));
    row["content"] = toUtf8(m.content);
    row["created_at"] = m.createdAt;
    row["reasoning"] = optionalText(m.reasoning);
    row["images"] = std::move(images);
    row["tool_calls"] = std::move(calls);
    row["tool_call_id"] = optionalText(m.toolCallId);
    row["tool_name"] = optionalText(m.toolName);
    row["origin"] = toUtf8(originName(m.origin));
    row["incomplete"] = m.incomplete;
    row["tool_failed"] = m.toolFailed;
    row["prompt_tokens"] = optionalCount(m.promptTokens);
    row["completion_tokens"] = optionalCount(m.completionTokens);
    return row;
}

Json toJson(const Conversation& conversation, const QList<ChatMessage>& messages) {
    Json list = Json::array();
    for (const ChatMessage& m : messages)
        list.push_back(messageJson(m));
    Json out = Json::object();
    out["format"] = kFormatName;
    out["version"] = kFormatVersion;
    out["conversation"] = Json{{"id", toUtf8(conversation.id)},
                               {"title", toUtf8(conversation.title)},
                               {"created_at", conversation.createdAt},
                               {"updated_at", conversation.updatedAt},
                               {"pinned", conversation.pinned}};
    out["messages"] = std::move(list);
    return out;
}

QString toMarkdown(const Conversation& conversation, const QList<ChatMessage>& messages) {
    // Results are gathered first because a tool message follows the call it answers, while the
    // text shows both on one line. The pointers refer into `messages`, which stays unchanged
    // during the call. If two results carry the same call id, the later one is shown.
    QHash<QString, const ChatMessage*> results;
    for (const ChatMessage& m : messages) {
        if (m.role == Role::tool && m.toolCallId)
            results.insert(*m.toolCallId, &m);
    }
    QString out = QStringLiteral("# ") + conversation.displayTitle() + QStringLiteral("\n\n");
    out += QString::number(messages.size()) + QStringLiteral(" 条消息");
    if (conversation.createdAt > 0)
        out += QStringLiteral(" · 开始于 ") + timeText(conversation.createdAt);
    out += QStringLiteral("\n\n");
    for (const ChatMessage& m : messages) {
        // A tool message gets no section of its own; its content appears only beside the call with
        // its id.
        if (m.role == Role::tool || m.role == Role::system)
            continue;
        const bool user = m.role == Role::user;
        out += QStringLiteral("---\n\n**") + (user ? QStringLiteral("你") : QStringLiteral("Tavi")) +
               QStringLiteral("**");
        if (m.origin == MessageOrigin::reminder)
            out += QStringLiteral("（提醒）");
        // A time of 0 means none is known, the value messageOf gives a row without "created_at",
        // so no date is printed.
        if (m.createdAt > 0)
            out += QStringLiteral(" · ") + timeText(m.createdAt);
        out += QStringLiteral("\n\n");
        if (m.reasoning && !m.reasoning->trimmed().isEmpty()) {
            // The blank lines inside the HTML element are needed: without them Markdown would
            // treat the quote as raw HTML.
            out += QStringLiteral("<details><summary>思考过程</summary>\n\n") + quoted(*m.reasoning) +
                   QStringLiteral("\n\n</details>\n\n");
        }
        if (m.toolCalls) {
            for (const ToolCall& call : *m.toolCalls) {
                out += QStringLiteral("- 工具 ") +
                       codeSpan(call.name + QLatin1Char(' ') + dumpJsonText(call.arguments));
                // value() gives a null pointer for an id without a result, as when the answer was
                // cut off before the tool finished.
                if (const ChatMessage* result = results.value(call.id))
                    out += QStringLiteral(" → ") + oneLine(result->content, kResultPreview);
                else
                    out += QStringLiteral(" → （没有结果）");
                out += QLatin1Char('\n');
            }
            out += QLatin1Char('\n');
        }
        if (!m.content.trimmed().isEmpty())
            out += m.content.trimmed() + QStringLiteral("\n\n");
        if (!m.images.isEmpty())
            out += QStringLiteral("（附图 ") + QString::number(m.images.size()) + QStringLiteral(" 张）\n\n");
        if (m.incomplete)
            out += QStringLiteral("（这条回答没有说完）\n\n");
    }
    // Sections end in a blank line for the next one to follow; taking off one newline at a time
    // leaves exactly one at the end of the text.
    while (out.endsWith(QStringLiteral("\n\n")))
        out.chop(1);
    if (!out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
    return out;
}

Imported fromJson(const QByteArray& bytes) {
    // Tool arguments may nest as deep as anything stored; the file adds four levels around them.
    if (!jsonDepthWithin(bytes, kMaxJsonDepth + 4))
        refuse(QStringLiteral("文件里的 JSON 嵌套太深"));
    // Parsing comes after the depth check, which works on the raw bytes, so an overly nested file
    // is never built up as a tree. The parser's exception becomes an empty value, and broken JSON
    // gets the same message as a file that is not an object.
    const std::optional<Json> parsed = [&]() -> std::optional<Json> {
        try {
            return Json::parse(bytes.constBegin(), bytes.constEnd());
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }();
    if (!parsed || !parsed->is_object())
        refuse(QStringLiteral("这不是 Tavi 导出的 JSON 文件"));
    const Json& root = *parsed;
    // A missing format gives an empty optional, which differs from any name and is refused as
    // well.
    if (jsonString(root, "format") != QString::fromLatin1(kFormatName))
        refuse(QStringLiteral("这不是 Tavi 导出的 JSON 文件"));
    const auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer())
        refuse(QStringLiteral("文件没写格式版本"));
    // Versions from 1 to kFormatVersion pass. A newer file is refused with its number instead of
    // being read with parts of it misunderstood.
    if (version->get<std::int64_t>() > kFormatVersion)
        refuse(QStringLiteral("文件来自更新版本的 Tavi（格式版本 ") +
               QString::number(version->get<std::int64_t>()) + QStringLiteral("）"));
    if (version->get<std::int64_t>() < 1)
        refuse(QStringLiteral("格式版本认不出"));
    Imported out;
    // The head is read leniently, unlike the messages: without it the import still goes on, and a
    // time or pin of the wrong type just keeps its default.
    if (const auto c = root.find("conversation"); c != root.end() && c->is_object()) {
        out.conversation.id = jsonString(*c, "id").value_or(QString());
        out.conversation.title = jsonString(*c, "title").value_or(QString());
        if (const auto v = c->find("created_at"); v != c->end() && v->is_number_integer())
            out.conversation.createdAt = v->get<std::int64_t>();
        if (const auto v = c->find("updated_at"); v != c->end() && v->is_number_integer())
            out.conversation.updatedAt = v->get<std::int64_t>();
        if (const auto v = c->find("pinned"); v != c->end() && v->is_boolean())
            out.conversation.pinned = v->get<bool>();
    }
    // The list itself is required, but it may be empty, which gives an import without messages.
    const auto messages = root.find("messages");
    if (messages == root.end() || !messages->is_array())
        refuse(QStringLiteral("文件里没有消息列表"));
    // The file's order is kept. The first bad row throws out of the loop, and the messages read so
    // far are dropped with `out`.
    for (qsizetype i = 0; i < qsizetype(messages->size()); ++i)
        out.messages.append(messageOf((*messages)[size_t(i)], i));
    return out;
}

} // namespace tavi::conversation_export
