#pragma once

#include "media/capture/capturelayer.h"

#include <QString>

#include <memory>

namespace Yx {
namespace DeviceComponent {

// One adjustable property of a camera (exposure, brightness, ...): its
// range, current value and mode, read from and written to the camera.
class ComponentCom
{
public:
    virtual ~ComponentCom();

    // Writes v, clamped to the range, in manual mode. Access denied when
    // the property is not available.
    virtual qint32 setValue(int v) = 0;
    // Switches to automatic mode. Access denied when not available.
    virtual qint32 setAuto() = 0;
    virtual int id() const { return m_id; }
    // 1 automatic, 2 manual.
    virtual int flags() const { return m_flags; }
    virtual QString name() const { return m_name; }
    virtual int value() const { return m_value; }
    virtual int minimum() const { return m_minimum; }
    virtual int maximum() const { return m_maximum; }
    virtual int step() const { return m_step; }
    virtual int defaultValue() const { return m_defaultValue; }
    virtual bool available() const { return m_available; }
    virtual bool canAuto() const { return (m_capabilities & 1) != 0; }
    // Reads value, mode and range again.
    virtual qint32 refresh() = 0;

protected:
    ComponentCom(std::shared_ptr<Capture::Camera> interface, int id, const QString &name);

    qint32 write(Capture::PropertySet set, int v);
    qint32 writeAuto(Capture::PropertySet set);
    qint32 read(Capture::PropertySet set);

    int m_id;
    int m_flags = Capture::FlagsManual;
    QString m_name;
    int m_value = 0;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_step = 0;
    int m_defaultValue = 0;
    bool m_available = false;
    int m_capabilities = 0;
    std::shared_ptr<Capture::Camera> m_interface; // null when the camera lacks this family
};

} // namespace DeviceComponent
} // namespace Yx
