#pragma once

// What the fuzz targets share: turning the input into text, and failing a property so that libFuzzer keeps
// the input that broke it.

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavi::fuzz {

// The input as text. A first byte 0xFF means UTF-16 (little-endian, an odd last byte dropped), so lone
// surrogates and every other code unit reach the parser; anything else is read as UTF-8, the way text
// arrives from files and the network (malformed sequences become U+FFFD).
inline QString text(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        QString out;
        out.reserve(qsizetype((size - 1) / 2));
        for (std::size_t i = 1; i + 1 < size; i += 2)
            out.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
        return out;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char* property, const QString& detail = QString()) {
    std::fprintf(stderr, "\n*** property broken: %s\n%s\n", property, qUtf8Printable(detail));
    std::abort();
}

// Any Qt warning is a finding too: a regular expression that hits its match limit, for one, only warns and
// then reads as "no match".
inline void abortOnQtWarnings() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        fail("no Qt warnings", message);
    });
}

} // namespace tavi::fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::tavi::fuzz::fail(#condition, (detail));                                                        \
    } while (false)
