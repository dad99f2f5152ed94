/*
 * Holds the wording, schemas and behaviour of the browser tools, keyed by one enum of tool kinds.
 * A call enters through runBrowserTool, which gets the driver ready or gives up with a reason,
 * then hands the request to act. There the matching driver operation runs, followed by a snapshot
 * whose text and url become the answer; a screenshot is answered with its image instead.
 * Exceptions from the driver end as answers with ok false, so the model can read why. No state is
 * kept here between calls.
 */
#include "core/tools/builtin/browser_tool_logic.h"

#include "core/browser/browser_exception.h"
#include "core/browser/browser_scripts.h"
#include "core/util/exceptions.h"

namespace tavi::browser_tools {

namespace {

// "properties" is there even when it stays empty, so a tool without arguments still gets a
// complete object schema and toolInputSchema has an object to fill.
Json objectSchema() {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json::object();
    return schema;
}

Json stringProperty(const char* description) {
    Json property = Json::object();
    property["type"] = "string";
    property["description"] = description;
    return property;
}

// The url comes from the same snapshot as the text, so after a click that led elsewhere both
// describe the page arrived at, not the one left.
BrowserToolAnswer succeeded(const QString& content, const BrowserSnapshot& snapshot) {
    Json data = Json::object();
    data["url"] = toUtf8(snapshot.url);
    return {true, content, data};
}

// The result texts, one place per message.
QString successText(const BrowserToolRequest& request, const QString& snapshotText) {
    switch (request.kind) {
    case BrowserToolKind::open:
        return QStringLiteral("已打开。\n\n") + snapshotText;
    case BrowserToolKind::click:
        return QStringLiteral("点完了。页面现在是：\n\n") + snapshotText;
    case BrowserToolKind::type:
        return QStringLiteral("已填入 \"") + request.text + QStringLiteral("\"。页面现在是：\n\n") +
               snapshotText;
    case BrowserToolKind::scroll:
        return QStringLiteral("滚完了。页面现在是：\n\n") + snapshotText;
    case BrowserToolKind::back:
        return QStringLiteral("退回来了。现在是：\n\n") + snapshotText;
    case BrowserToolKind::snapshot:
    // A snapshot needs no lead-in, so its bare text is returned below; a screenshot is already
    // answered in act and does not get this far.
    case BrowserToolKind::screenshot:
        break;
    }
    return snapshotText;
}

// Both parameters are taken by value because a coroutine keeps its own copies across each
// co_await; references could dangle once the caller is gone. Exceptions are not handled here but
// pass to runBrowserTool.
QCoro::Task<BrowserToolAnswer> act(std::shared_ptr<BrowserDriver> driver, BrowserToolRequest request) {
    switch (request.kind) {
    case BrowserToolKind::open:
        co_await driver->open(request.url);
        break;
    case BrowserToolKind::click:
        co_await driver->click(request.ref);
        break;
    case BrowserToolKind::type:
        co_await driver->type(request.ref, request.text);
        break;
    case BrowserToolKind::scroll:
        co_await driver->scroll(request.direction);
        break;
    case BrowserToolKind::back:
        co_await driver->back();
        break;
    case BrowserToolKind::screenshot: {
        const QByteArray png = co_await driver->screenshot();
        // No bytes means the capture gave nothing. That is answered as a failure without an
        // exception, with advice that lets the model retry or switch to the snapshot tool.
        if (png.isEmpty()) {
            co_return BrowserToolAnswer{
                false,
                QStringLiteral(
                    "截图没截到内容。等页面画出来再试一次；一直这样就用 browser_snapshot 看结构。"),
                std::nullopt};
        }
        Json data = Json::object();
        // The image travels in data only; the content stays a short sentence, so the base64 text
        // is not part of what the answer says.
        data["image_base64"] = png.toBase64().toStdString();
        data["mime"] = "image/png";
        co_return BrowserToolAnswer{true, QStringLiteral("截图好了，已经显示给用户。"), data};
    }
    case BrowserToolKind::snapshot:
        break;
    }
    // Taken after the operation has finished, so the text shows its effect and carries the new
    // element numbers. If the operation throws, this is skipped and no snapshot is returned.
    const BrowserSnapshot snapshot = co_await driver->snapshot();
    co_return succeeded(successText(request, snapshot.toModelText()), snapshot);
}

} // namespace

// Written out by hand: a kind added to the enum must be added here too, and in each switch of this
// file.
QList<BrowserToolKind> allBrowserTools() {
    return {BrowserToolKind::open, BrowserToolKind::snapshot, BrowserToolKind::click,
            BrowserToolKind::type, BrowserToolKind::scroll,   BrowserToolKind::screenshot,
            BrowserToolKind::back};
}

QString toolName(BrowserToolKind kind) {
    switch (kind) {
    case BrowserToolKind::open:
        return QStringLiteral("browser_open");
    case BrowserToolKind::snapshot:
        return QStringLiteral("browser_snapshot");
    case BrowserToolKind::click:
        return QStringLiteral("browser_click");
    case BrowserToolKind::type:
        return QStringLiteral("browser_type");
    case BrowserToolKind::scroll:
        return QStringLiteral("browser_scroll");
    case BrowserToolKind::screenshot:
        return QStringLiteral("browser_screenshot");
    case BrowserToolKind::back:
        return QStringLiteral("browser_back");
    }
    // Reached only by a value outside the enum, since each named kind returns above.
    return {};
}

QString toolLabel(BrowserToolKind kind) {
    switch (kind) {
    case BrowserToolKind::open:
        return QStringLiteral("打开网页");
    case BrowserToolKind::snapshot:
        return QStringLiteral("看页面");
    case BrowserToolKind::click:
        return QStringLiteral("点击");
    case BrowserToolKind::type:
        return QStringLiteral("输入");
    case BrowserToolKind::scroll:
        return QStringLiteral("翻页");
    case BrowserToolKind::screenshot:
        return QStringLiteral("截图");
    case BrowserToolKind::back:
        return QStringLiteral("返回");
    }
    return {};
}

QString toolIcon(BrowserToolKind kind) {
    return kind == BrowserToolKind::scroll ? QStringLiteral("swap") : QStringLiteral("globe");
}

QString toolDescription(BrowserToolKind kind) {
    switch (kind) {
    case BrowserToolKind::open:
        return QStringLiteral(
            "打开一个网址。要点击、翻页，或者内容得靠 JS 渲染才出来的时候用它。打开后必须用 browser_snapshot "
            "看页面内容，不要凭空猜页面上有什么。注意：开的是临时浏览器，没有用户的登录状态——需要登录的站点"
            "打不开，遇到就停下来告诉用户。");
    case BrowserToolKind::snapshot:
        return QStringLiteral(
            "查看当前页面上有什么——标题、可交互元素（带编号）、正文。每次点击或输入之后页面都会变，必须重新 "
            "snapshot 拿到最新编号，不能拿旧的编号接着点。页面内嵌的 iframe（登录框、支付框、验证码常见位置）"
            "看不到，碰上就停下来问用户。");
    case BrowserToolKind::click:
        return QStringLiteral("点击页面上的一个元素。ref 必须是最近一次 browser_snapshot 给出的编号。");
    case BrowserToolKind::type:
        return QStringLiteral(
            "往输入框里填字。ref 必须是最近一次 browser_snapshot 给出的编号。填完页面上的值就变了，返回值里"
            "带着新快照，不用再单独 snapshot 一次。");
    // The directions and the default named here must agree with the schema in toolInputSchema and
    // with parseDirection, which decides what is accepted.
    case BrowserToolKind::scroll:
        return QStringLiteral(
            "滚动页面。要找的东西不在快照里，多半是在下面还没加载出来——先滚一屏再看。direction 取 "
            "down/up/top/bottom，默认 down。滚完会自动带上新快照。");
    case BrowserToolKind::screenshot:
        return QStringLiteral(
            "给当前页面截个图，显示给用户看。用来确认某一步操作的效果。不是每个平台都支持——不支持时会明确"
            "告诉你，那就改用 browser_snapshot。");
    case BrowserToolKind::back:
        return QStringLiteral("返回上一页。");
    }
    return {};
}

Json toolInputSchema(BrowserToolKind kind) {
    Json schema = objectSchema();
    // A reference into schema. Each case finishes writing through it before adding "required", so
    // it is not used after schema has gained another key.
    Json& properties = schema["properties"];
    switch (kind) {
    case BrowserToolKind::open:
        properties["url"] = stringProperty("完整网址，要带 http:// 或 https://");
        schema["required"] = Json::array({"url"});
        break;
    case BrowserToolKind::click:
        properties["ref"] = stringProperty("元素编号，如 \"3\"");
        schema["required"] = Json::array({"ref"});
        break;
    case BrowserToolKind::type:
        properties["ref"] = stringProperty("输入框编号");
        properties["text"] = stringProperty("要填的内容");
        schema["required"] = Json::array({"ref", "text"});
        break;
    // No "required" here: the argument may be left out, and parseDirection then gives down.
    case BrowserToolKind::scroll: {
        Json direction = Json::object();
        direction["type"] = "string";
        direction["enum"] = Json::array({"down", "up", "top", "bottom"});
        direction["description"] = "往哪滚，默认 down";
        properties["direction"] = direction;
        break;
    }
    case BrowserToolKind::snapshot:
    case BrowserToolKind::screenshot:
    case BrowserToolKind::back:
        break;
    }
    return schema;
}

ToolSpec toolSpec(BrowserToolKind kind) {
    return ToolSpec{toolName(kind), toolDescription(kind), toolInputSchema(kind)};
}

// Only the prefix is judged; nothing after it is looked at. A leading space would fail the test,
// which is why the caller must pass trimmed text.
std::optional<QString> urlArgumentError(const QString& url) {
    // Case-sensitive on purpose: the model is told to write the scheme in lower case.
    if (url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://")))
        return std::nullopt;
    return QStringLiteral("网址必须以 http:// 或 https:// 开头");
}

DirectionArgument parseDirection(const Json& arguments) {
    DirectionArgument result;
    // Checked before find so that arguments which are not an object count as no direction given
    // and yield the default, down.
    if (!arguments.is_object())
        return result;
    auto it = arguments.find("direction");
    if (it == arguments.end() || it->is_null())
        return result;
    const QString given = jsonValueText(*it);
    // Spaces and case are forgiven: " UP " becomes "up" and scrolls up, while "left" matches
    // nothing and falls through to the error.
    if (auto direction = parseScrollDirection(given.trimmed().toLower())) {
        result.direction = *direction;
        return result;
    }
    // Quotes the text as it was given, before trimming and lower-casing, so the model can
    // recognise its own input.
    result.error =
        QStringLiteral("direction 只能是 down / up / top / bottom，收到的是 \"") + given + QLatin1Char('"');
    return result;
}

QCoro::Task<BrowserToolAnswer> runBrowserTool(std::shared_ptr<BrowserDriver> driver,
                                              BrowserToolRequest request) {
    // The first call of a browser's life starts it and waits for the start; a start that failed earlier in
    // this run is not tried again, so this call answers with its reason at once.
    if (driver && !driver->isReady()) {
        try {
            co_await driver->warmUp();
        } catch (const std::exception&) {
            // A warm-up reports through the driver's reason, never by throwing; one that throws anyway is
            // answered like any start that did not work.
        }
    }
    // Asked again because warmUp shows its outcome through the driver's state, not a return value.
    // A null driver also ends here, with the general text, as does one that states no reason.
    if (!driver || !driver->isReady()) {
        const std::optional<QString> reason = driver ? driver->unavailableReason() : std::nullopt;
        co_return BrowserToolAnswer{
            false,
            reason.value_or(QStringLiteral(
                "浏览器现在用不了。可以改用 http_fetch 抓网页，或者如实告诉用户这件事做不到。")),
            std::nullopt};
    }
    QString failure;
    try {
        // The co_await has to stand inside the try: that is how an exception thrown after act has
        // been suspended reaches the handlers below.
        co_return co_await act(driver, request);
    } catch (const BrowserException& e) {
        // Caught ahead of the general handler so that the driver's own message reaches the model
        // as it is, without the prefix added below.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QStringLiteral("浏览器操作失败：") + errorText(e);
    }
    co_return BrowserToolAnswer{false, failure, std::nullopt};
}

} // namespace tavi::browser_tools
