#include "core/llm/lone_surrogates.h"

#include "core/llm/unicode_escape.h"

#include <cstdio>
#include <cstring>

namespace tavi {

namespace {

constexpr char16_t kHalfMark = 0xFDD0;
constexpr char16_t kHalfBase = 0xE000;

// The value of a "\uXXXX" escape starting at `at` (the backslash), or -1.
int escapeAt(QByteArrayView s, qsizetype at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
        return -1;
    return unicodeEscapeValue(s.data() + at + 2);
}

} // namespace

bool rewriteLoneSurrogates(QByteArrayView payload, QByteArray& storage) {
    const char* data = payload.data();
    const qsizetype n = payload.size();
    qsizetype copied = 0;
    bool changed = false;
    qsizetype i = 0;
    while (i < n) {
        const void* hit = std::memchr(data + i, '\\', size_t(n - i));
        if (!hit)
            break;
        const qsizetype at = static_cast<const char*>(hit) - data;
        const int v = escapeAt(payload, at);
        if (v < 0) {
            // Stepping over both characters keeps the second of two backslashes from being taken
            // for the start of an escape.
            i = at + 2; // any other escape: skip the escaped character
            continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF) {
            const int next = escapeAt(payload, at + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i = at + 12; // a whole pair
                continue;
            }
        } else if (v < 0xDC00 || v > 0xDFFF) {
            i = at + 6;
            continue;
        }
        if (!changed) {
            storage.clear();
            storage.reserve(n + 16);
            changed = true;
        }
        storage.append(data + copied, at - copied);
        char replacement[18]; // 12 used; room for what the compiler cannot rule out for %04X
        std::snprintf(replacement, sizeof replacement, "\\u%04X\\u%04X", unsigned(kHalfMark),
                      unsigned(kHalfBase + (v - 0xD800)));
        storage.append(replacement, 12);
        // Only this one escape is consumed, so after a high half followed by another high half,
        // the second is judged by itself.
        i = at + 6;
        copied = i;
    }
    if (changed)
        storage.append(data + copied, n - copied);
    return changed;
}

QString restoreLoneSurrogates(QString s) {
    qsizetype w = 0;
    const qsizetype n = s.size();
    QChar* d = s.data();
    for (qsizetype r = 0; r < n; ++r) {
        const char16_t c = d[r].unicode();
        if (c == kHalfMark && r + 1 < n && d[r + 1].unicode() >= kHalfBase &&
            d[r + 1].unicode() < kHalfBase + 0x800) {
            d[w++] = QChar(char16_t(0xD800 + (d[r + 1].unicode() - kHalfBase)));
            ++r;
        } else {
            d[w++] = d[r];
        }
    }
    s.truncate(w);
    return s;
}

} // namespace tavi
