#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSharedPointer>

#include <functional>

namespace Yx {
class FramePublisher;
struct Frame;
} // namespace Yx

// Runs a function on the source's own thread for every frame it emits (or
// every emission of another signal), until closed. close() (and the
// destructor) waits for a call under way, so the function may use objects
// that its owner deletes right after closing.
class FrameHook
{
public:
    using Function = std::function<void(const Yx::Frame &)>;

    FrameHook() = default;
    ~FrameHook();
    FrameHook(const FrameHook &) = delete;
    FrameHook &operator=(const FrameHook &) = delete;

    // Starts calling `function` (a hook opens once; later calls do nothing).
    void open(Yx::FramePublisher *source, Function function);
    // The same for any signal of `sender`: `function` gets its arguments.
    template <typename Sender, typename Owner, typename... Args, typename F>
    void open(Sender *sender, void (Owner::*signal)(Args...), F function)
    {
        if (!sender || m_state)
            return;
        m_state = QSharedPointer<State>::create();
        QSharedPointer<State> state = m_state;
        // No context object: the call runs on the thread that emits.
        m_connection = QObject::connect(sender, signal, [state, function](Args... args) {
            QMutexLocker locker(&state->mutex);
            if (state->live)
                function(args...);
        });
    }
    void close();

private:
    struct State
    {
        QMutex mutex;
        bool live = true;
    };
    QSharedPointer<State> m_state;
    QMetaObject::Connection m_connection;
};
