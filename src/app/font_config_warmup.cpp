#include "font_config_warmup.h"

#ifdef TAVI_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace tavi {

FontConfigWarmup::FontConfigWarmup() {
#ifdef TAVI_HAVE_FONTCONFIG
    // The configuration it loads becomes the process's current one, which Qt's font database then uses. A
    // failure here is Qt's to meet and report again when it asks.
    m_thread = std::thread([] { FcInit(); });
#endif
}

void FontConfigWarmup::finish() {
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace tavi
