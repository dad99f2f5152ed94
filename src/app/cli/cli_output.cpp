#include "cli_output.h"

#include <cstdio>

namespace tavi::cli {

namespace {
void put(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void writeOut(const QString& text) {
    put(stdout, text.toUtf8());
}

void writeErr(const QString& text) {
    put(stderr, text.toUtf8());
}

void writeJsonLine(const Json& value) {
    put(stdout, dumpJson(value) + '\n');
}

} // namespace tavi::cli
