#include "cli_output.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace tavi::cli {

namespace {

constexpr qint64 kMaxDelayMs = 50;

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

void appendOut(const char* data, qsizetype size) {
    PendingOut& out = pending();
    if (!out.atExit) {
        out.atExit = true;
        std::atexit(flushOutput);
    }
    if (out.bytes.isEmpty())
        out.oldest.start();
    out.bytes.append(data, size);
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

void writeOut(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    appendOut(bytes.constData(), bytes.size());
}

void writeErr(const QString& text) {
    flushOutput(); // what was said before comes first
    const QByteArray bytes = text.toUtf8();
    put(stderr, bytes.constData(), bytes.size());
}

void writeJsonText(const char* event, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray line;
    line.reserve(utf8.size() + 40);
    line.append(R"({"event":")").append(event).append(R"(","text":")");
    // The escapes of nlohmann's dump: the short forms, other control characters as six-character escapes,
    // the rest as is.
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        line.append(utf8.constData() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            line.append("\\\"");
            break;
        case '\\':
            line.append("\\\\");
            break;
        case '\b':
            line.append("\\b");
            break;
        case '\f':
            line.append("\\f");
            break;
        case '\n':
            line.append("\\n");
            break;
        case '\r':
            line.append("\\r");
            break;
        case '\t':
            line.append("\\t");
            break;
        default: {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            line.append(escaped, 6);
        }
        }
    }
    line.append(utf8.constData() + run, utf8.size() - run);
    line.append("\"}\n");
    appendOut(line.constData(), line.size());
}

void writeJsonLine(const Json& value) {
    QByteArray line = dumpJson(value);
    line.append('\n');
    appendOut(line.constData(), line.size());
}

} // namespace tavi::cli
