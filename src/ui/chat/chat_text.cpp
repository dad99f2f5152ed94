#include "chat_text.h"

#include <QHash>

#include <cmath>

namespace tavi {

QString ChatText::formatDuration(qint64 ms) {
    if (ms < 100)
        return QString::number(ms) + QStringLiteral("ms");
    const double s = double(ms) / 1000.0;
    if (s >= 10)
        return QString::number(qint64(std::round(s))) + QStringLiteral("s");
    return QString::number(s, 'f', 1) + QStringLiteral("s");
}

namespace {

struct ToolLook {
    QString label;
    QString icon;
};

const QHash<QString, ToolLook>& looks() {
    static const QHash<QString, ToolLook> table{
        {QStringLiteral("get_time"), {QStringLiteral("查看时间"), QStringLiteral("clock")}},
        {QStringLiteral("http_fetch"), {QStringLiteral("抓取网页"), QStringLiteral("download")}},
        {QStringLiteral("memory_save"), {QStringLiteral("记下来"), QStringLiteral("bookmark")}},
        {QStringLiteral("memory_search"), {QStringLiteral("回忆"), QStringLiteral("search")}},
        {QStringLiteral("skill_list"), {QStringLiteral("翻技能"), QStringLiteral("skills")}},
        {QStringLiteral("skill_read"), {QStringLiteral("读技能"), QStringLiteral("skills")}},
        {QStringLiteral("browser_open"), {QStringLiteral("打开网页"), QStringLiteral("globe")}},
        {QStringLiteral("browser_snapshot"), {QStringLiteral("看页面"), QStringLiteral("globe")}},
        {QStringLiteral("browser_click"), {QStringLiteral("点击"), QStringLiteral("globe")}},
        {QStringLiteral("browser_type"), {QStringLiteral("输入"), QStringLiteral("globe")}},
        {QStringLiteral("browser_scroll"), {QStringLiteral("翻页"), QStringLiteral("swap")}},
        {QStringLiteral("browser_screenshot"), {QStringLiteral("截图"), QStringLiteral("globe")}},
        {QStringLiteral("browser_back"), {QStringLiteral("返回"), QStringLiteral("globe")}},
    };
    return table;
}

} // namespace

QString ChatText::toolLabel(const QString& name) {
    const auto it = looks().constFind(name);
    if (it != looks().constEnd())
        return it->label;
    // A tool of an MCP server: "<server>__<tool>" reads as "server · tool".
    const qsizetype cut = name.indexOf(QLatin1String("__"));
    if (cut > 0)
        return name.left(cut) + QStringLiteral(" · ") + name.mid(cut + 2);
    return name;
}

QString ChatText::toolIcon(const QString& name) {
    const auto it = looks().constFind(name);
    if (it != looks().constEnd())
        return it->icon;
    return name.indexOf(QLatin1String("__")) > 0 ? QStringLiteral("plug") : QStringLiteral("globe");
}

} // namespace tavi
