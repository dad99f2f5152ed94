#pragma once

#include "core/util/exceptions.h"

namespace tavi {

// A browser operation that did not work out; the message is a Chinese sentence the model can act on.
class BrowserException : public TaviException {
public:
    using TaviException::TaviException;
};

} // namespace tavi
