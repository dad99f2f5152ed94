#pragma once

#include <QString>

#include <cstdint>

namespace tavi {

// Identifier: prefix, "_", microseconds since the epoch in base 36, six random base-36 characters.
QString newId(const QString& prefix);

// Building blocks, exposed for tests.
QString toBase36(std::uint64_t value);
QString randomPart(std::uint64_t draw); // draw in [0, 36^6), left-padded to six characters
std::int64_t nowMicros();

} // namespace tavi
