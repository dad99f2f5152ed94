#pragma once

#include "core/util/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tavi {

// The most a memory's content, and its subject, may hold (UTF-16 code units): memory_save refuses longer
// text. Every memory is shown to the model (the prompt's index, search results), so this bounds what one
// reply can add to every later request.
inline constexpr qsizetype kMaxMemoryChars = 2000;

// `text` as the model is shown it: rows stored before the bound may be longer, and are cut to it with "…".
QString memoryTextForModel(const QString& text);

// What sort of fact a memory is; written by its name.
enum class MemoryKind { fact, preference, event, relation, summary };

QString memoryKindName(MemoryKind kind);
// The kind whose name equals `text` exactly; fact for anything else, absence included.
MemoryKind parseMemoryKind(const std::optional<QString>& text);
// The kind named exactly `text`, or nothing (the memory tool refuses unknown names instead of defaulting).
std::optional<MemoryKind> memoryKindNamed(const QString& text);
const QStringList& memoryKindNames();

// One long-term memory about the user.
struct MemoryEntry {
    QString id;
    MemoryKind kind = MemoryKind::fact;
    QString content;
    std::optional<QString> subject;
    QStringList tags;
    int importance = 3;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::int64_t> lastUsedAt;
    int useCount = 0;

    // A fresh entry: new "mem" id, both times now, importance clamped into 1..5.
    static MemoryEntry create(const QString& content, int importance, MemoryKind kind,
                              const std::optional<QString>& subject, const QStringList& tags);

    Json toJson() const;
    // Throws TaviException when "id" is not text; everything else has a default.
    static MemoryEntry fromJson(const Json& map);

    // The line form used in the system prompt's memory index (content and subject as memoryTextForModel).
    QString toIndexLine() const;

    bool operator==(const MemoryEntry&) const = default;
};

} // namespace tavi
