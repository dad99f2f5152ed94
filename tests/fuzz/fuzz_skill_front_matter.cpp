// A SKILL.md text, as read from the skills folder. A text that parses has a name and a description; the line
// ends ("\n" or "\r\n") never change the outcome.

#include "fuzz_support.h"

#include "core/skills/skill.h"

using namespace tavi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    const std::optional<Skill> skill = Skill::parse(text);
    if (skill) {
        FUZZ_CHECK(!skill->name.isEmpty() && !skill->description.isEmpty(), text);
        FUZZ_CHECK(skill->body == skill->body.trimmed(), skill->body);
    }
    if (!text.contains(QLatin1Char('\r'))) {
        QString crlf = text;
        crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        FUZZ_CHECK(Skill::parse(crlf) == skill, text);
    }
    return 0;
}
