// A fetched page: bytes to text (charset sniffing included), then HTML to readable text through gumbo. The
// text has no blank runs, at most one empty line in a row, and nothing to trim.

#include "fuzz_support.h"

#include "core/tools/builtin/web_text.h"

using namespace tavi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // The content type the server sent: none, plain HTML, or one naming a charset.
    std::optional<QString> contentType;
    if (size > 0 && data[0] % 3 == 1)
        contentType = QStringLiteral("text/html");
    else if (size > 0 && data[0] % 3 == 2)
        contentType = QStringLiteral("text/html; charset=gbk");
    web_text::declaredCharset(contentType, body);
    const QString decoded = web_text::decodeBody(body, contentType);
    web_text::looksGarbled(decoded, body.size());
    web_text::isHtml(contentType, decoded);

    const QString text = web_text::htmlToText(decoded);
    FUZZ_CHECK(text == text.trimmed(), text);
    FUZZ_CHECK(!text.contains(QStringLiteral("\n\n\n")), text);
    FUZZ_CHECK(!text.contains(QStringLiteral("  ")), text);
    const QString cut = web_text::truncate(text, 100);
    FUZZ_CHECK(cut.size() <= 101, cut);
    return 0;
}
