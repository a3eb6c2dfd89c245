#include "app/LazyWindows.h"

#include <utility>

int TLazyWindows::Add(std::function<void()> maker)
{
    m_makers.push_back(std::move(maker));
    return int(m_makers.size()) - 1;
}

void TLazyWindows::Make(int step)
{
    // A maker that asks for a window being made gets none rather than a second copy.
    if (m_making)
        return;
    struct Done
    {
        bool& making;
        ~Done() { making = false; }
    } done{m_making = true};
    while (m_made <= step && m_made < int(m_makers.size())) {
        // Counted before it runs: a maker that threw is not run again.
        const std::function<void()> maker = std::move(m_makers[m_made]);
        ++m_made;
        maker();
    }
}
