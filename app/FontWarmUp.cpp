#include "app/FontWarmUp.h"

#include <system_error>

#include <fontconfig/fontconfig.h>

TFontWarmUp::TFontWarmUp()
{
    try {
        // What it loads is the process's one default configuration, the one Qt asks for later;
        // should it fail, Qt loads it itself as before.
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: Qt reads the configuration when it needs it.
    }
}

TFontWarmUp::~TFontWarmUp()
{
    Join();
}

void TFontWarmUp::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}
