/*
 * Shared plumbing for camera properties, used by subclasses that pass the property set they belong
 * to. read fetches the value, mode and range from the camera and caches them. write and writeAuto
 * send a new setting and update the cache only when the camera accepts it.
 */
#include "media/componentcom.h"

#include <algorithm>

namespace Yx {
namespace DeviceComponent {

ComponentCom::ComponentCom(std::shared_ptr<Capture::Camera> interface, int id, const QString &name)
    : m_id(id), m_name(name), m_interface(std::move(interface))
{
}

ComponentCom::~ComponentCom() = default;

qint32 ComponentCom::write(Capture::PropertySet set, int v)
{
    if (!m_available || !m_interface)
        return Capture::AccessDenied;
    // Clamps into the range cached by the last read: with a range of 0..255, 300 is sent as 255.
    v = std::min(std::max(v, m_minimum), m_maximum);
    const qint32 r = m_interface->set(set, m_id, v, Capture::FlagsManual);
    if (!Capture::failed(r)) {
        m_value = v;
        m_flags = Capture::FlagsManual;
    }
    return r;
}

qint32 ComponentCom::writeAuto(Capture::PropertySet set)
{
    if (!m_available || !m_interface)
        return Capture::AccessDenied;
    // The value argument is 0 in automatic mode, and the cached value stays as last read.
    const qint32 r = m_interface->set(set, m_id, 0, Capture::FlagsAuto);
    if (!Capture::failed(r))
        m_flags = Capture::FlagsAuto;
    return r;
}

qint32 ComponentCom::read(Capture::PropertySet set)
{
    if (!m_interface) {
        m_available = false;
        return Capture::InvalidPointer;
    }
    // These are the defaults in case get fails; when it does, the cache below is left unchanged.
    int value = 0, flags = Capture::FlagsManual;
    const qint32 got = m_interface->get(set, m_id, value, flags);
    Capture::PropertyRange range;
    const qint32 ranged = m_interface->getRange(set, m_id, range);
    if (!Capture::failed(got)) {
        m_value = value;
        m_flags = flags;
    }
    if (!Capture::failed(ranged)) {
        m_minimum = range.minimum;
        m_maximum = range.maximum;
        m_step = range.step;
        m_defaultValue = range.defaultValue;
        m_capabilities = range.capabilities;
    }
    // A partly successful read still updates the half that worked, but the property counts as
    // available only when both halves succeeded.
    m_available = !Capture::failed(got) && !Capture::failed(ranged);
    // The value error is reported first; otherwise the range result is returned.
    return Capture::failed(got) ? got : ranged;
}

} // namespace DeviceComponent
} // namespace Yx
