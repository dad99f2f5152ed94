/*
 * Checks that the skill loader puts the shipped skill files into the user's folder and reads that
 * folder into a registry. A load first releases the files that are missing, then reads and parses
 * what is there, going through a fixed list of names. A fault costs the skill concerned and a log
 * line, not the whole load. The tests therefore change files before or between loads and compare
 * both the registry and the captured lines.
 */
#include "services/skill_loader.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// Creates the parent folders too, since each skill file sits in a folder named after its skill. A
// failed QVERIFY here marks the test as failed but returns only from this helper.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives empty bytes for a file that cannot be opened instead of failing the test by itself.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSkillLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shippedSkillsReleaseAndParse() {
        QTemporaryDir root;
        const SkillLoader loader = SkillLoader::forApp(root.path());
        QCOMPARE(loader.skillsDir(), root.filePath(QStringLiteral("skills")));
        test::LogCapture log;
        const SkillRegistry registry = loader.load();
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        QStringList names;
        for (const Skill& s : registry.all()) {
            names << s.name;
            QVERIFY(!s.body.isEmpty());
        }
        // The registry must hold every name on the fixed list, in the list's order.
        QCOMPARE(names, SkillLoader::skillNames());
        for (const QString& name : SkillLoader::skillNames()) {
            // The released copy must equal the one in the Qt resources byte for byte.
            QCOMPARE(readFile(loader.fileFor(name)),
                     readFile(QStringLiteral(":/assets/skills/") + name + QStringLiteral("/SKILL.md")));
        }
    }

    void userFilesAreNeverOverwritten() {
        QTemporaryDir root;
        const SkillLoader loader(root.filePath(QStringLiteral("skills")));
        // This first load only fills the folder; the edits below then stand for what a user does
        // between two starts.
        loader.load();
        const QString edited = loader.fileFor(QStringLiteral("tessel"));
        writeFile(edited, "---\nname: tessel\ndescription: 我改过的\n---\n自己的流程");
        const QString deleted = loader.fileFor(QStringLiteral("note-taking"));
        QVERIFY(QFile::remove(deleted));
        // Comparing contents would not reveal a file rewritten with the same bytes, but the
        // modification time does.
        const QDateTime untouched = QFileInfo(loader.fileFor(QStringLiteral("web-research"))).lastModified();

        const SkillRegistry registry = loader.load();
        QCOMPARE(registry.find(QStringLiteral("tessel"))->description, QStringLiteral("我改过的"));
        // Deleting a shipped file does not last: it is missing at the next load and so is released
        // again, while the edited one is kept.
        QVERIFY(QFile::exists(deleted));
        QVERIFY(registry.find(QStringLiteral("note-taking")));
        QCOMPARE(QFileInfo(loader.fileFor(QStringLiteral("web-research"))).lastModified(), untouched);
    }

    void brokenFilesAreSkippedWithTheirLogLines() {
        QTemporaryDir root;
        // An asset root that lacks most skills: only what is released or already there loads.
        QTemporaryDir assets;
        writeFile(assets.filePath(QStringLiteral("web-research/SKILL.md")),
                  "---\nname: web-research\ndescription: 查\n---\n步骤");
        const SkillLoader loader(root.filePath(QStringLiteral("skills")), assets.path());
        // The bytes ff and fe never occur in UTF-8, so this file exists but fails at decoding,
        // before its front matter matters.
        writeFile(loader.fileFor(QStringLiteral("browser-task")),
                  "---\nname: x\ndescription: \xff\xfe bad\n---\n");
        writeFile(loader.fileFor(QStringLiteral("companion-talk")), "no front matter");
        // Same name as web-research: the later file in the fixed order wins.
        writeFile(loader.fileFor(QStringLiteral("note-taking")),
                  "---\nname: web-research\ndescription: 旧\n---\n");

        test::LogCapture log;
        const SkillRegistry registry = loader.load();
        // Of the five names, browser-task and companion-talk fail and tessel is missing. The other
        // two files both call themselves web-research and share one entry.
        QCOMPARE(registry.size(), 1);
        QCOMPARE(registry.find(QStringLiteral("web-research"))->description, QStringLiteral("查"));

        const QString tessel = loader.fileFor(QStringLiteral("tessel"));
        // The order shows the stages: releasing, then reading every file, then parsing, which is
        // why companion-talk comes after tessel. Only tessel fails to be released, as the others
        // are in the assets or already in the folder.
        const QStringList expected{
            QStringLiteral("技能释放失败：tessel — "),
            QStringLiteral("技能文件读不出来，跳过：") + loader.fileFor(QStringLiteral("browser-task")) +
                QStringLiteral(" — "),
            QStringLiteral("技能文件不存在，跳过：") + tessel,
            QStringLiteral("技能解析失败，已跳过：") + loader.fileFor(QStringLiteral("companion-talk")),
        };
        // Checked first, because the loop below reads the log by index. Only the starts are
        // compared, as some lines end in an error text.
        QCOMPARE(log.lines().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(log.lines().at(i).startsWith(expected.at(i)), qPrintable(log.lines().at(i)));
    }

    void unwritableSkillsFolderIsLoggedNotFatal() {
        QTemporaryDir root;
        // A file where the folder should be: even root cannot create the folder.
        writeFile(root.filePath(QStringLiteral("skills")), "file");
        const SkillLoader loader(root.filePath(QStringLiteral("skills")));
        test::LogCapture log;
        QVERIFY(loader.load().isEmpty());
        // Five skills give two lines each: one when releasing fails, then one when the file is not
        // found.
        QCOMPARE(log.lines().size(), 10);
        QVERIFY(log.lines().first().startsWith(QStringLiteral("技能释放失败：browser-task — ")));
        QVERIFY(log.lines().last().startsWith(QStringLiteral("技能文件不存在，跳过：")));
    }
};

QTEST_GUILESS_MAIN(TestSkillLoader)
#include "tst_skill_loader.moc"
