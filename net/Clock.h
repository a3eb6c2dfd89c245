#pragma once

#include <functional>

#include <QtGlobal>

// The program's one clock: seconds since 1970-01-01 00:00 UTC, to the nearest second.
qint64 ClockNow();

// Test seam, safe from any thread; an empty function brings back the system clock.
void SetClock(std::function<qint64()> secondsSinceEpoch);
