#pragma once

#include <QMetaObject>
#include <QSharedPointer>

#include <functional>

namespace Yx {
class FramePublisher;
struct Frame;
} // namespace Yx

// Runs a function on the source's own thread for every frame it emits, until
// closed. close() (and the destructor) waits for a call under way, so the
// function may use objects that its owner deletes right after closing.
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
    void close();

private:
    struct State;
    QSharedPointer<State> m_state;
    QMetaObject::Connection m_connection;
};
