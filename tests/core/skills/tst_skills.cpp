/*
 * Checks how skill texts are split into name, description and body, and how a registry is built
 * from several of them. The front matter is a small line format of its own and not YAML:
 * single-line "key: value" pairs between two dash markers. Skill::parse returns nothing if the
 * markers, the name or the description are missing, and the registry collects the keys of such
 * texts as failed while it loads the rest.
 */
#include "core/skills/skill_registry.h"

#include <QTest>

using namespace tavi;

class TestSkills : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In rows where isSkill is false the last three cells are fillers: frontMatter() compares them
    // only when a skill came back.
    void frontMatter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isSkill");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << "---\nname: a\ndescription: d\n---\n\nbody\n"
                               << true << "a"
                               << "d"
                               << "body";
        // Line endings are normalised in the body too, so "x\r\ny" comes out as "x\ny".
        QTest::newRow("CRLF") << "---\r\nname: a\r\ndescription: d\r\n---\r\nx\r\ny" << true << "a"
                              << "d"
                              << "x\ny";
        QTest::newRow("no closing line") << "---\nname: a\ndescription: d\nbody" << false << ""
                                         << ""
                                         << "";
        // The opening dashes must be the very first characters; neither a line break nor a blank
        // may precede them.
        QTest::newRow("blank line before opening") << "\n---\nname: a\ndescription: d\n---\n"
                                                   << false << ""
                                                   << ""
                                                   << "";
        QTest::newRow("blank before opening") << " ---\nname: a\ndescription: d\n---\n"
                                              << false << ""
                                              << ""
                                              << "";
        QTest::newRow("double-quoted") << "---\nname: \"a b\"\ndescription: d\n---\n"
                                       << true << "a b"
                                       << "d"
                                       << "";
        QTest::newRow("single-quoted") << "---\nname: 'a'\ndescription: d\n---\n"
                                       << true << "a"
                                       << "d"
                                       << "";
        // A quote is stripped only as one of a matching pair around the value, so a single
        // character cannot serve as both ends.
        QTest::newRow("lone double quote stays") << "---\nname: \"\ndescription: d\n---\n"
                                                 << true << "\""
                                                 << "d"
                                                 << "";
        QTest::newRow("mixed quotes kept") << "---\nname: \"a'\ndescription: d\n---\n"
                                           << true << "\"a'"
                                           << "d"
                                           << "";
        // Trimming comes before the quotes are removed and is not repeated, which lets quotes
        // protect blanks at the edges.
        QTest::newRow("quoted value not trimmed again") << "---\nname: \" a \"\ndescription: d\n---\n"
                                                        << true << " a "
                                                        << "d"
                                                        << "";
        // The line is split at its first colon; later colons belong to the value.
        QTest::newRow("colon in value") << "---\nname: a\ndescription: 步骤: 先查 : 再答 \n---\n"
                                        << true << "a"
                                        << "步骤: 先查 : 再答"
                                        << "";
        QTest::newRow("comment line ignored") << "---\n# name: hidden\nname: a\ndescription: d\n---\n"
                                              << true << "a"
                                              << "d"
                                              << "";
        // With its only name line commented out the text has no name, and so it is no skill.
        QTest::newRow("commented name only") << "---\n#name: a\ndescription: d\n---\n"
                                             << false << ""
                                             << ""
                                             << "";
        QTest::newRow("second name wins") << "---\nname: a\nname: b\ndescription: d\n---\n"
                                          << true << "b"
                                          << "d"
                                          << "";
        QTest::newRow("keys are case-sensitive") << "---\nName: a\nDESCRIPTION: d\n---\n"
                                                 << false << ""
                                                 << ""
                                                 << "";
        // A line without a key before the colon, or without a colon, is passed over and does not
        // spoil the rest.
        QTest::newRow("leading colon and no colon skipped")
            << "---\n: x\njunk\nname: a\ndescription: d\n---\n"
            << true << "a"
            << "d"
            << "";
        // The value is empty after trimming, which counts the same as a missing description.
        QTest::newRow("empty description") << "---\nname: a\ndescription:   \n---\n"
                                           << false << ""
                                           << ""
                                           << "";
        QTest::newRow("blank body") << "---\nname: a\ndescription: d\n---\n\n  \n\n"
                                    << true << "a"
                                    << "d"
                                    << "";
        // Only the three dashes form the opening marker, so a key may follow on the same line.
        QTest::newRow("text after opening dashes is front matter") << "---name: a\ndescription: d\n---\n"
                                                                   << true << "a"
                                                                   << "d"
                                                                   << "";
        // The closing marker is likewise just a line break and three dashes. What comes after them
        // is body, here the fourth dash and the next line.
        QTest::newRow("fourth dash starts the body")
            << "---\nname: a\ndescription: d\n----\nbody" << true << "a"
            << "d"
            << "-\nbody";
        // Values never span lines: ">" is the whole description, and the indented line is skipped
        // for want of a colon.
        QTest::newRow("folding marker taken literally") << "---\nname: a\ndescription: >\n  more\n---\n"
                                                        << true << "a"
                                                        << ">"
                                                        << "";
        // The second line already closes the front matter, which is therefore empty; the name and
        // description below it come too late to count.
        QTest::newRow("closing may not overlap the opening") << "---\n---\nname: a\ndescription: d\n---\n"
                                                             << false << ""
                                                             << ""
                                                             << "";
    }
    void frontMatter() {
        QFETCH(QString, text);
        QFETCH(bool, isSkill);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, body);
        const std::optional<Skill> skill = Skill::parse(text);
        QCOMPARE(bool(skill), isSkill);
        if (skill) {
            QCOMPARE(skill->name, name);
            QCOMPARE(skill->description, description);
            QCOMPARE(skill->body, body);
        }
    }

    // Five texts give three skills: "2" does not parse, and the later "web" replaces the earlier
    // one without being listed as failed.
    void registryOrderAndIndex() {
        const auto loaded = SkillRegistry::fromMarkdown({
            {QStringLiteral("1"), QStringLiteral("---\nname: web\ndescription: first\n---\n")},
            {QStringLiteral("2"), QStringLiteral("not a skill")},
            {QStringLiteral("3"), QStringLiteral("---\nname: Zed\ndescription: upper\n---\n")},
            {QStringLiteral("4"), QStringLiteral("---\nname: web\ndescription: second\n---\n")},
            {QStringLiteral("5"), QStringLiteral("---\nname: apple\ndescription: a\n---\n")},
        });
        QCOMPARE(loaded.failed, QStringList{"2"});
        QCOMPARE(loaded.registry.size(), 3);
        // Ordinal order: upper-case initials sort before lower-case ones.
        QCOMPARE(loaded.registry.toIndexPrompt(), QStringLiteral("- Zed: upper\n- apple: a\n- web: second"));
        QVERIFY(loaded.registry.find(QStringLiteral("web")));
        // Lookup is case-sensitive, like the sort order.
        QVERIFY(!loaded.registry.find(QStringLiteral("Web")));
        // An empty registry yields a sentence saying that no skills are available, so the prompt
        // text is not blank.
        QCOMPARE(SkillRegistry().toIndexPrompt(), QStringLiteral("（当前没有可用技能）"));
    }
};

QTEST_GUILESS_MAIN(TestSkills)
#include "tst_skills.moc"
