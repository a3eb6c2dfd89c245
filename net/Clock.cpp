#include "net/Clock.h"

#include <chrono>
#include <mutex>

namespace {

std::mutex& SeamLock()
{
    static std::mutex lock;
    return lock;
}

std::function<qint64()>& Seam()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 SystemSeconds()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // To the nearest second, not truncated.
    return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}

} // namespace

qint64 ClockNow()
{
    std::function<qint64()> clock;
    {
        std::lock_guard guard(SeamLock());
        clock = Seam();
    }
    return clock ? clock() : SystemSeconds();
}

void SetClock(std::function<qint64()> secondsSinceEpoch)
{
    std::lock_guard guard(SeamLock());
    Seam() = std::move(secondsSinceEpoch);
}
