#pragma once

#include <functional>

class QSocketNotifier;

// Takes every connection waiting on a non-blocking listening socket, each non-blocking and
// close-on-exec, and hands its descriptor to take, which owns it from then on. Out of descriptors,
// the waiting peer would wake the read notifier at once, again and again: the notifier rests for
// a moment instead, neither spinning nor giving up for good.
void AcceptPending(int listenFd, QSocketNotifier* notifier, const std::function<void(int fd)>& take);
