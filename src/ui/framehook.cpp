#include "ui/framehook.h"

#include "media/framepublisher.h"

#include <QMutex>
#include <QMutexLocker>

struct FrameHook::State
{
    QMutex mutex;
    Function function;
};

void FrameHook::open(Yx::FramePublisher *source, Function function)
{
    if (!source || !function || m_state)
        return;
    m_state = QSharedPointer<State>::create();
    m_state->function = std::move(function);
    QSharedPointer<State> state = m_state;
    // No context object: the call runs on the thread that emits.
    m_connection = QObject::connect(source, &Yx::FramePublisher::onFrame, [state](const Yx::Frame &frame) {
        QMutexLocker locker(&state->mutex);
        if (state->function)
            state->function(frame);
    });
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
    QMutexLocker locker(&m_state->mutex);
    m_state->function = nullptr;
}
