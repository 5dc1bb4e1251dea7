/*
 * Binds a hook to a publisher's frames and shuts it off: disconnect first, then mark the state
 * dead.
 */
#include "ui/framehook.h"

#include "media/framepublisher.h"

void FrameHook::open(Yx::FramePublisher *source, Function function)
{
    if (function)
        open(source, &Yx::FramePublisher::onFrame, std::move(function));
}

FrameHook::~FrameHook()
{
    close();
}

void FrameHook::close()
{
    if (!m_state)
        return;
    QObject::disconnect(m_connection);
    // Taking the mutex waits out a call under way before live turns false.
    QMutexLocker locker(&m_state->mutex);
    m_state->live = false;
}
