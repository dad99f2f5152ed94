// A file handed to "导入对话" or `tavi-cli import`: read as a conversation export or refused with a reason.
// What it accepts is written out again (JSON and Markdown) and the JSON reads back to the same messages.

#include "fuzz_support.h"

#include "core/models/conversation_export.h"

#include <QByteArray>

using namespace tavi;
namespace ex = tavi::conversation_export;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ex::Imported read;
    try {
        read = ex::fromJson(bytes);
    } catch (const ConversationFormatException& e) {
        FUZZ_CHECK(e.message().startsWith(QStringLiteral("导入不了：")), e.message());
        return 0;
    }
    const QByteArray again = dumpJson(ex::toJson(read.conversation, read.messages));
    ex::Imported back;
    try {
        back = ex::fromJson(again);
    } catch (const ConversationFormatException& e) {
        fuzz::fail("an export reads back", e.message());
    }
    FUZZ_CHECK(back.messages == read.messages, QString::fromUtf8(again));
    FUZZ_CHECK(back.conversation.title == read.conversation.title, read.conversation.title);
    const QString page = ex::toMarkdown(read.conversation, read.messages);
    FUZZ_CHECK(page.startsWith(QStringLiteral("# ")), page.left(80));
    return 0;
}
