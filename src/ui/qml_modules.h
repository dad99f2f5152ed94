#pragma once

namespace tavi {

// Makes every Tavi QML module (and QCoro's QmlTask) available to the engines of this process. Call before
// loading QML.
void importQmlModules();

} // namespace tavi
