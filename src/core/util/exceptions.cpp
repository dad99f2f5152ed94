/*
 * Turns a caught exception into text; the exception_ptr overload rethrows to recover the type.
 */
#include "core/util/exceptions.h"

#include "core/util/error_text.h"

namespace tavi {

QString errorText(const std::exception& e) {
    if (auto* t = dynamic_cast<const TaviException*>(&e))
        return t->message();
    return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr& error) {
    try {
        // The pointer must not be null: rethrow_exception() needs a stored exception.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace tavi
