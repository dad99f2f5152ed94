/*
 * Copies each bundled skill file that is not yet on disk into the skills folder, then builds the
 * registry from what the folder holds. load() drives both steps in that order, so a fresh copy and
 * a user's edited copy reach the parser by the same route. Reading and decoding report trouble by
 * throwing a local error type, which is caught per skill: one bad file costs that skill alone.
 */
#include "services/skill_loader.h"

#include "core/util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <utility>

namespace tavi {

namespace {

struct FileError {
    QString text;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError{file.errorString()};
    // readAll() hands back whatever it got before a failure, so the error state has to be checked
    // afterwards, or a truncated file would pass as complete.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError{file.errorString()};
    return bytes;
}

QString decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Assigning to a QString is what runs the conversion, so hasError() means something only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FileError{QStringLiteral("不是合法的 UTF-8 文本")};
    return text;
}

} // namespace

const QStringList& SkillLoader::skillNames() {
    static const QStringList names{QStringLiteral("browser-task"), QStringLiteral("companion-talk"),
                                   QStringLiteral("note-taking"), QStringLiteral("tessel"),
                                   QStringLiteral("web-research")};
    return names;
}

SkillLoader::SkillLoader(QString skillsDir, QString assetRoot)
    : m_skillsDir(std::move(skillsDir))
    , m_assetRoot(std::move(assetRoot)) {}

SkillLoader SkillLoader::forApp(const QString& appSupportDir) {
    return SkillLoader(QDir(appSupportDir).filePath(QStringLiteral("skills")));
}

QString SkillLoader::fileFor(const QString& name) const {
    return QDir(m_skillsDir).filePath(name + QStringLiteral("/SKILL.md"));
}

void SkillLoader::_releaseFromAssets() const {
    for (const QString& name : skillNames()) {
        const QString path = fileFor(name);
        // Any existing entry is the user's, whatever it holds.
        if (QFileInfo::exists(path))
            continue;
        try {
            // Decoding before anything is created means an asset that is not valid UTF-8 leaves no
            // file behind.
            const QString text =
                decodeUtf8(readAll(m_assetRoot + QLatin1Char('/') + name + QStringLiteral("/SKILL.md")));
            const QString dir = QFileInfo(path).absolutePath();
            if (!QDir().mkpath(dir))
                throw FileError{QStringLiteral("无法创建目录 ") + dir};
            // The text goes to a temporary file that takes the final name on commit(). A
            // half-written SKILL.md would otherwise count as the user's own on the next run and
            // never be replaced. A failed write() also makes commit() return false, so that one
            // check covers both.
            QSaveFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                throw FileError{out.errorString()};
            out.write(text.toUtf8());
            if (!out.commit())
                throw FileError{out.errorString()};
        } catch (const FileError& e) {
            debugLog(lcSkills, QStringLiteral("技能释放失败：") + name + QStringLiteral(" — ") + e.text);
        }
    }
}

SkillRegistry SkillLoader::load() const {
    _releaseFromAssets();
    QList<std::pair<QString, QString>> sources;
    for (const QString& name : skillNames()) {
        const QString path = fileFor(name);
        // Still possible after the release step, when that skill's copy could not be written.
        if (!QFileInfo::exists(path)) {
            debugLog(lcSkills, QStringLiteral("技能文件不存在，跳过：") + path);
            continue;
        }
        try {
            sources.append({path, decodeUtf8(readAll(path))});
        } catch (const FileError& e) {
            debugLog(lcSkills,
                     QStringLiteral("技能文件读不出来，跳过：") + path + QStringLiteral(" — ") + e.text);
        }
    }
    SkillRegistry::Loaded loaded = SkillRegistry::fromMarkdown(sources);
    for (const QString& label : std::as_const(loaded.failed))
        debugLog(lcSkills, QStringLiteral("技能解析失败，已跳过：") + label);
    return loaded.registry;
}

} // namespace tavi
