/*
 * Out-of-line constructor and destructor, and a release() that does nothing.
 */
#include "media/framepublisher.h"

namespace Yx {

FramePublisher::FramePublisher(QObject *parent) : QObject(parent) {}

FramePublisher::~FramePublisher() = default;

void FramePublisher::release() {}

} // namespace Yx
