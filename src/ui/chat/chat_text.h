#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavi {

// The texts the chat views derive from data: a tool's label and icon, and how long a call took.
class ChatText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "99ms" below 100 ms; then seconds with one decimal below 10 s ("9.9s", "10.0s"); whole seconds after.
    Q_INVOKABLE static QString formatDuration(qint64 ms);
    // The tool's label in plain Chinese; an MCP server's tool as "server · tool"; any other by its name.
    Q_INVOKABLE static QString toolLabel(const QString& name);
    // The TaviIcon name for a tool.
    Q_INVOKABLE static QString toolIcon(const QString& name);
};

} // namespace tavi
