#include "core/util/exceptions.h"

namespace tavi {

QString errorText(const std::exception& e) {
    if (auto* t = dynamic_cast<const TaviException*>(&e))
        return t->message();
    return QString::fromUtf8(e.what());
}

} // namespace tavi
