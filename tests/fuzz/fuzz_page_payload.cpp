// What a page script hands back through the browser, as the driver sees it: the payload decoder (JSON, JSON
// serialised twice, or wrapped in quotes), the snapshot read from it and written for the model, the status
// check, and the element numbers the model passes. Text
// spliced into a script as a string literal reads back as itself.

#include "fuzz_support.h"

#include "core/browser/browser_exception.h"
#include "core/browser/browser_scripts.h"
#include "core/browser/browser_snapshot.h"

using namespace tavi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    if (const std::optional<Json> payload = decodeScriptPayload(text)) {
        FUZZ_CHECK(payload->is_object(), text);
        for (const auto& [key, value] : payload->items())
            jsonValueText(value);
    }
    const BrowserSnapshot snapshot = BrowserSnapshot::fromScriptResult(text);
    const QString modelText = snapshot.toModelText();
    FUZZ_CHECK(!modelText.back().isSpace(), modelText);
    try {
        ensureBrowserScriptOk(text);
    } catch (const BrowserException&) {
    }
    try {
        parseBrowserRef(text);
    } catch (const BrowserException&) {
    }

    const QString literal = jsStringLiteral(text);
    FUZZ_CHECK(!literal.contains(QChar(0x2028)) && !literal.contains(QChar(0x2029)), literal);
    const std::optional<Json> back = parseJson(literal);
    FUZZ_CHECK(back && back->is_string(), literal);
    if (text.isValidUtf16())
        FUZZ_CHECK(fromUtf8(back->get_ref<const std::string&>()) == text, literal);
    return 0;
}
