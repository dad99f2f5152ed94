#pragma once

#include <QString>

#include <exception>

namespace tavi {

// errorText (core/util/exceptions.h) for a stored exception, as `catch (...)` has it through
// std::current_exception(); "未知错误" for one that is not a std::exception.
QString errorText(const std::exception_ptr& error);

} // namespace tavi
