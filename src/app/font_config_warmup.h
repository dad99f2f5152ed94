#pragma once

#include <thread>

namespace tavi {

// Reads fontconfig's configuration (its XML files and the font caches they name) on a thread of its own while
// the application object is built. The window's first text would read it on the main thread, which builds the
// window meanwhile; before the application object there is no other thread to contend with (the QML engine's
// loader thread comes later). Where Qt finds fonts without fontconfig (Windows, macOS) it does nothing.
class FontConfigWarmup {
public:
    FontConfigWarmup();
    // Waits for the reading to end; also done by the destructor.
    void finish();
    ~FontConfigWarmup() { finish(); }

    FontConfigWarmup(const FontConfigWarmup&) = delete;
    FontConfigWarmup& operator=(const FontConfigWarmup&) = delete;

private:
    std::thread m_thread;
};

} // namespace tavi
