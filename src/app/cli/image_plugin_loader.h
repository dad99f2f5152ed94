#pragma once

#include "services/image/image_preparer.h"

#include <memory>

namespace tavi::cli {

// The image preparer of the plugin tavi_image_plugin, loaded on first use from beside the executable or from
// the installed plugin folder; throws TaviException (a sentence for the user) when it is missing or broken.
std::shared_ptr<const ImagePreparer> loadImagePreparer();

} // namespace tavi::cli
