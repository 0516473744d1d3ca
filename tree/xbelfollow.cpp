#include "tree/xbelfollow.h"

#include <algorithm>

void XbelFollow::follow(std::filesystem::path file, std::optional<XbelTree> base,
                        Clock::time_point now)
{
    m_file = std::move(file);
    m_base = std::move(base);
    m_baseBytes.clear();
    m_baseBehind = false;
    m_treeHoldsBase = true;
    m_due = now;
}

void XbelFollow::stop()
{
    *this = XbelFollow();
}

void XbelFollow::treeChanged(Clock::time_point now)
{
    if (!following())
        return;
    // A file change already due is not put off by typing.
    if (!m_due || *m_due > now)
        m_due = now + TreeQuiet;
}

void XbelFollow::fileChanged(Clock::time_point now)
{
    if (following())
        m_due = m_due ? std::min(*m_due, now) : now;
}

void XbelFollow::synced(XbelTree file, std::string bytes, bool treeSaved)
{
    m_base = std::move(file);
    m_baseBytes = std::move(bytes);
    m_baseBehind = true;
    m_treeHoldsBase = treeSaved;
    m_due.reset();
}

void XbelFollow::locked(Clock::time_point now)
{
    m_due = now + LockRetry;
}

void XbelFollow::failed()
{
    m_due.reset();
}

void XbelFollow::treeSaved()
{
    m_treeHoldsBase = true;
}

const std::string* XbelFollow::baseToKeep() const
{
    return following() && m_baseBehind && m_treeHoldsBase ? &m_baseBytes : nullptr;
}
