#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace tavi::mcp {

// One server-sent event: its data lines joined by "\n", its id and type when it named them.
struct StreamEvent {
    QString id;
    QString type;
    QByteArray data;
};

// Reads an event stream as its bytes arrive (line ends "\n", "\r\n" or "\r", also cut across pieces). Keeps
// the last event id and the reconnection time the server asked for, which a dropped stream resumes with.
class EventStreamReader {
public:
    // The events completed by `bytes`.
    QList<StreamEvent> feed(QByteArrayView bytes);

    const QString& lastEventId() const { return m_lastId; }
    // Milliseconds from the last valid "retry:" field.
    std::optional<int> retry() const { return m_retry; }

private:
    void _line(QByteArrayView line, QList<StreamEvent>& out);

    QByteArray m_pending;
    bool m_skipLf = false;
    StreamEvent m_event;
    bool m_hasData = false;
    QString m_lastId;
    std::optional<int> m_retry;
};

} // namespace tavi::mcp
