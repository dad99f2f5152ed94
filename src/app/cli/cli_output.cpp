#include "cli_output.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace tavi::cli {

namespace {

constexpr qint64 kMaxDelayMs = 50;

// A reply or a stored text must not drive the terminal: ESC ] 0; sets the window title, ESC ] 52; writes
// the clipboard, ESC [2J clears the screen, a lone carriage return goes back over what the line showed, and
// bidi controls reorder what follows so that text reads as something else. Every character is decided on its
// own, save a trailing carriage return or high surrogate, which waits for the next piece of the stream.
class TerminalText {
public:
    QString take(const QString& piece) {
        QString text;
        if (m_holding) {
            text.reserve(piece.size() + 1);
            text += m_held;
            text += piece;
            m_holding = false;
        } else {
            text = piece;
        }
        return escape(text, /*final=*/false);
    }

    QString finish() {
        if (!m_holding)
            return QString();
        m_holding = false;
        return escape(QString(m_held), /*final=*/true);
    }

private:
    static bool needsEscape(char16_t c) {
        return (c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F) ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || QChar::isSurrogate(c);
    }

    static void appendEscape(QString& out, char16_t c) {
        if (c == u'\r') {
            out += QStringLiteral("\\r");
            return;
        }
        char escaped[8];
        if (c < 0x80)
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(c));
        else
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
        out += QLatin1String(escaped);
    }

    QString escape(const QString& text, bool final) {
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n && !needsEscape(text.at(i).unicode()))
            ++i;
        if (i == n)
            return text; // the usual piece: nothing to change
        QString out = text.left(i);
        for (; i < n; ++i) {
            const char16_t c = text.at(i).unicode();
            if (!needsEscape(c)) {
                out += QChar(c);
                continue;
            }
            const bool last = i + 1 == n;
            if ((c == u'\r' || QChar::isHighSurrogate(c)) && last && !final) {
                m_held = QChar(c);
                m_holding = true;
                break;
            }
            if (c == u'\r' && !last && text.at(i + 1) == u'\n')
                continue; // the line feed that follows ends the line
            if (QChar::isHighSurrogate(c) && !last && text.at(i + 1).isLowSurrogate()) {
                out += QChar(c);
                out += text.at(++i);
                continue;
            }
            appendEscape(out, c);
        }
        return out;
    }

    QChar m_held;
    bool m_holding = false;
};

TerminalText& outText() {
    static TerminalText text;
    return text;
}

TerminalText& errText() {
    static TerminalText text;
    return text;
}

struct PendingOut {
    QByteArray bytes;
    QElapsedTimer oldest;
    bool scheduled = false;
    bool atExit = false;
};

PendingOut& pending() {
    static PendingOut out;
    return out;
}

void put(std::FILE* stream, const char* data, qsizetype size) {
    std::fwrite(data, 1, size_t(size), stream);
    std::fflush(stream);
}

// Adds bytes to standard output's batch; a whole block of them (`whole`) is taken over without a copy when
// nothing waits before it.
void appendOut(const char* data, qsizetype size, QByteArray* whole = nullptr) {
    PendingOut& out = pending();
    if (!out.atExit) {
        out.atExit = true;
        std::atexit(finishOutput);
    }
    if (out.bytes.isEmpty()) {
        out.oldest.start();
        if (whole)
            out.bytes.swap(*whole);
        else
            out.bytes.append(data, size);
    } else {
        out.bytes.append(data, size);
    }
    if (!QCoreApplication::instance() || out.oldest.elapsed() >= kMaxDelayMs) {
        flushOutput();
        return;
    }
    if (!out.scheduled) {
        out.scheduled = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            pending().scheduled = false;
            flushOutput();
        });
    }
}

} // namespace

void flushOutput() {
    PendingOut& out = pending();
    if (out.bytes.isEmpty())
        return;
    put(stdout, out.bytes.constData(), out.bytes.size());
    out.bytes.resize(0); // keeps the buffer for the next batch
}

void finishOutput() {
    const QByteArray out = outText().finish().toUtf8();
    if (!out.isEmpty())
        pending().bytes.append(out);
    flushOutput();
    const QByteArray err = errText().finish().toUtf8();
    if (!err.isEmpty())
        put(stderr, err.constData(), err.size());
}

void writeOut(const QString& text) {
    const QByteArray bytes = outText().take(text).toUtf8();
    if (!bytes.isEmpty())
        appendOut(bytes.constData(), bytes.size());
}

void writeErr(const QString& text) {
    flushOutput(); // what was said before comes first
    const QByteArray bytes = errText().take(text).toUtf8();
    put(stderr, bytes.constData(), bytes.size());
}

void writeJsonText(const char* event, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray line;
    line.reserve(utf8.size() + 40);
    line.append(R"({"event":")").append(event).append(R"(","text":)");
    appendJsonString(line, utf8);
    line.append("}\n");
    appendOut(line.constData(), line.size());
}

void writeJsonLine(const Json& value) {
    QByteArray line = dumpJson(value);
    line.append('\n');
    appendOut(line.constData(), line.size());
}

void writeJsonLines(QByteArray lines) {
    if (!lines.isEmpty())
        appendOut(lines.constData(), lines.size(), &lines);
}

} // namespace tavi::cli
