#pragma once

#include <thread>

// Reads the font configuration on a second thread while the first one starts Qt and connects to
// the display. Qt reads it on the first text it lays out, in the middle of building the main
// window, where it is the largest single cost before the first paint. Join before the first
// window is built; the destructor joins too.
class TFontWarmUp
{
public:
    TFontWarmUp();
    ~TFontWarmUp();
    TFontWarmUp(const TFontWarmUp&) = delete;
    TFontWarmUp& operator=(const TFontWarmUp&) = delete;

    void Join();

private:
    std::thread m_thread;
};
