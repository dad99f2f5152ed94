#pragma once

#include <QStringView>

namespace tavi::markdown {

// The white space the renderer trims: U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF. (QChar::isSpace misses U+FEFF.)
constexpr bool isTrimSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// The "\s" class of the block patterns (ECMAScript's white space and line terminators): the trim set
// without U+0085.
constexpr bool isPatternSpace(char16_t c) {
    return c != 0x85 && isTrimSpace(c);
}

// An ASCII digit or letter, or any code unit above 127 (so every Chinese character is a word character).
constexpr bool isWordChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 127;
}

inline QStringView trimmedLeft(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && isTrimSpace(s[i].unicode()))
        ++i;
    return s.mid(i);
}

inline QStringView trimmed(QStringView s) {
    s = trimmedLeft(s);
    qsizetype n = s.size();
    while (n > 0 && isTrimSpace(s[n - 1].unicode()))
        --n;
    return s.first(n);
}

} // namespace tavi::markdown
