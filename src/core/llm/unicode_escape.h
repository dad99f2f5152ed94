#pragma once

namespace tavi {

// The value of the four hex digits at `p` (the XXXX of a JSON "\uXXXX" escape; the caller knows four bytes
// are there), or -1 when one of them is not a hex digit.
inline int unicodeEscapeValue(const char* p) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace tavi
