/*
 * Cuts a server-sent event stream into lines and builds events from them. feed() gathers bytes in
 * m_pending and passes each finished line to _line, which fills m_event until a blank line
 * completes it. The state is kept between calls, so a line or an event may be split across pieces.
 */
#include "core/mcp/mcp_event_stream.h"

namespace tavi::mcp {

QList<StreamEvent> EventStreamReader::feed(QByteArrayView bytes) {
    QList<StreamEvent> out;
    for (const char c : bytes) {
        // The "\r" has already ended the line. Taking the "\n" for another line end would make a
        // blank line and end the event too early.
        if (m_skipLf) {
            m_skipLf = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            m_skipLf = c == '\r';
            _line(m_pending, out);
            m_pending.clear();
        } else {
            m_pending.append(c);
        }
    }
    return out;
}

void EventStreamReader::_line(QByteArrayView line, QList<StreamEvent>& out) {
    if (line.isEmpty()) {
        // An event ends at a blank line; one without data is only news of its id or retry.
        if (m_hasData) {
            m_event.id = m_lastId;
            out.append(m_event);
        }
        m_event = StreamEvent{};
        m_hasData = false;
        return;
    }
    if (line.front() == ':')
        return; // a comment (keep-alive)
    const qsizetype colon = line.indexOf(':');
    QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (field == "data") {
        // "data:a" and "data:b" give "a\nb".
        if (m_hasData)
            m_event.data.append('\n');
        m_event.data.append(value.data(), value.size());
        m_hasData = true;
    } else if (field == "event") {
        m_event.type = QString::fromUtf8(value);
    } else if (field == "id") {
        // Stays in force for later events that name no id of their own.
        if (!value.contains('\0'))
            m_lastId = QString::fromUtf8(value);
    } else if (field == "retry") {
        bool ok = false;
        const int ms = value.toByteArray().toInt(&ok);
        if (ok && ms >= 0)
            m_retry = ms;
    }
}

} // namespace tavi::mcp
