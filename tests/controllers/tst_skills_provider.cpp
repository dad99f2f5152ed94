/*
 * Checks that SkillsProvider follows its source through successful and failed reloads. Each test
 * builds a provider on the shared LoaderSource made by init(), awaits reload(), then changes the
 * skill file or the failure field and reloads again. Results are read from the provider's list,
 * open skill and error text, and in one test from counts of its change signals, so the number and
 * order of reloads are part of what is checked.
 */
#include "controllers/providers/skills_provider.h"
#include "core/util/wait.h"
#include "services/skill_loader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// The runtime's part in reloading: a real loader over a temporary skills folder; can be made to fail.
class LoaderSource : public SkillsSource {
public:
    explicit LoaderSource(QString dir)
        : loader(std::move(dir)) {}
    SkillRegistry currentSkills() const override { return registry; }
    QString skillsDir() const override { return loader.skillsDir(); }
    QString fileFor(const QString& name) const override { return loader.fileFor(name); }
    // The throw comes before the assignment, so a failed reload leaves the registry of the last
    // good one in place.
    QCoro::Task<> reloadSkills() override {
        if (failure)
            throw TaviException(*failure);
        registry = loader.load();
        co_return;
    }
    SkillLoader loader;
    SkillRegistry registry;
    std::optional<QString> failure;
};

// Truncate replaces the old file whole, and the QFile destructor flushes and closes it on return,
// so the next reload reads the complete new text.
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

class TestSkillsProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<LoaderSource> m_source;
    int m_n = 0;

private Q_SLOTS:
    void init() {
        // Qt Test calls init() before each test function. The counter gives every test its own
        // folder name, skills1, then skills2 and so on, so a file rewritten by one test is not
        // loaded by the next.
        m_source = std::make_shared<LoaderSource>(m_dir.filePath(QStringLiteral("skills%1").arg(++m_n)));
    }

    void emptyRegistry() {
        SkillsProvider skills(m_source);
        QVERIFY(skills.isEmpty());
        QVERIFY(skills.skills().isEmpty());
        QVERIFY(skills.skillList().isEmpty());
        QCOMPARE(skills.skillsDir(), m_source->loader.skillsDir());
    }

    void reloadRefreshesTheOpenSkill() {
        SkillsProvider skills(m_source);
        QSignalSpy listed(&skills, &SkillsProvider::skillsChanged);
        QSignalSpy opened(&skills, &SkillsProvider::openSkillChanged);
        QSignalSpy loading(&skills, &SkillsProvider::loadingChanged);
        tavi::waitFor(skills.reload());
        QVERIFY(!skills.loading());
        // Nothing has been written by the test yet, so these five come from the loader itself.
        QCOMPARE(skills.skills().size(), 5);
        skills.showNamed(QStringLiteral("web-research"));
        QVERIFY(skills.openSkill());
        QCOMPARE(skills.openSkillMap().value(QStringLiteral("path")).toString(),
                 m_source->loader.fileFor(QStringLiteral("web-research")));

        write(m_source->loader.fileFor(QStringLiteral("web-research")),
              "---\nname: web-research\ndescription: 改过的说明\n---\n\n新的正文\n");
        tavi::waitFor(skills.reload());
        QVERIFY(skills.openSkill());
        QCOMPARE(skills.openSkill()->description, QStringLiteral("改过的说明"));
        QVERIFY(skills.openSkill()->body.contains(QStringLiteral("新的正文")));

        // A file that no longer parses drops the skill, and the detail view closes.
        write(m_source->loader.fileFor(QStringLiteral("web-research")), "no front matter at all\n");
        tavi::waitFor(skills.reload());
        QVERIFY(!skills.openSkill());
        QCOMPARE(skills.skills().size(), 4);
        QCOMPARE(listed.size(), 3);
        QVERIFY(opened.size() >= 4);
        QCOMPARE(loading.size(), 6); // on and off per reload
    }

    void failedReloadIsShownUntilTheNextSuccess() {
        SkillsProvider skills(m_source);
        tavi::waitFor(skills.reload());
        skills.showNamed(QStringLiteral("note-taking"));
        m_source->failure = QStringLiteral("目录读不了");
        // The exception does not come out of waitFor(): the provider turns it into errorText() and
        // still ends its loading state.
        tavi::waitFor(skills.reload());
        QCOMPARE(skills.errorText(), QStringLiteral("加载技能失败：目录读不了"));
        QVERIFY(!skills.loading());
        QVERIFY(skills.openSkill()); // stays as it was
        m_source->failure.reset();
        tavi::waitFor(skills.reload());
        QVERIFY(!skills.error());
        skills.closeDetail();
        QVERIFY(!skills.openSkill());
    }
};

QTEST_GUILESS_MAIN(TestSkillsProvider)
#include "tst_skills_provider.moc"
