/*
 * Builds identifiers from the clock followed by a random draw, leaving out the underscore when the
 * prefix is empty.
 */
#include "core/util/ids.h"

#include <chrono>
#include <random>

namespace tavi {

namespace {
constexpr std::uint64_t kRandomRange = 2176782336ULL; // 36^6

std::mt19937_64& generator() {
    static std::mt19937_64 gen{std::random_device{}()};
    return gen;
}
} // namespace

QString toBase36(std::uint64_t value) {
    return QString::number(qulonglong(value), 36);
}

// For example, a draw of 35 gives "00000z".
QString randomPart(std::uint64_t draw) {
    return toBase36(draw).rightJustified(6, QLatin1Char('0'));
}

std::int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString newId(const QString& prefix) {
    // Both bounds are inclusive, hence the minus 1: 36^6 itself would take seven digits.
    std::uniform_int_distribution<std::uint64_t> dist(0, kRandomRange - 1);
    const QString body = toBase36(std::uint64_t(nowMicros())) + randomPart(dist(generator()));
    return prefix.isEmpty() ? body : prefix + QLatin1Char('_') + body;
}

} // namespace tavi
