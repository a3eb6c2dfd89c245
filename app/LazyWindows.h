#pragma once

#include <functional>
#include <vector>

// Builds hidden windows on their first use instead of at start-up, still one after another in
// the order they were added: asking for a later window builds the earlier ones first. Each maker
// runs at most once.
class TLazyWindows
{
public:
    // Returns the step's number, for Make.
    int Add(std::function<void()> maker);
    // Runs every maker up to and including step that has not run yet, in order.
    void Make(int step);
    bool Made(int step) const { return step < m_made; }

private:
    std::vector<std::function<void()>> m_makers;
    int m_made = 0;
    bool m_making = false;
};
