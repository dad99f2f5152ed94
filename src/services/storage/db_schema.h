#pragma once

#include "services/storage/database.h"

#include <QString>

#include <memory>

namespace tavi {

// The schema of tavi.db: when each store's tables are created, and how older files are brought up to date.
class DbSchema {
public:
    static constexpr int kVersion = 6;

    // A new file: memories, messages, reminders, conversations, each table then its indexes.
    static void createAll(Database& db);
    // Only `oldVersion` is consulted; every step is safe to repeat on a partly upgraded file.
    static void upgrade(Database& db, int oldVersion, int newVersion);
    static void addColumnIfMissing(Database& db, const QString& column, const QString& type);
    static bool hasColumn(Database& db, const QString& column);

    // Open options for tavi.db at the current version.
    static Database::Options openOptions();
};

} // namespace tavi
