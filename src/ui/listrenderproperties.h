#pragma once

#include <QSharedPointer>
#include <QWidget>

class QCheckBox;
namespace Yx {
class Device;
}

// A camera's render properties: "Mirror X", "Mirror Y" and "Gpu decoded".
// Each click writes all three to the device and reports them, so that the
// source's stored configuration can keep them.
class ListRenderProperties : public QWidget
{
    Q_OBJECT

public:
    explicit ListRenderProperties(const QSharedPointer<Yx::Device> &device, QWidget *parent = nullptr);

    QCheckBox *mirrorXBox() const { return m_mirrorX; }
    QCheckBox *mirrorYBox() const { return m_mirrorY; }
    QCheckBox *gpuDecodedBox() const { return m_gpuDecoded; }

signals:
    void renderPropertiesChanged(bool gpuDecoded, bool mirrorX, bool mirrorY);

private:
    void write();

    QSharedPointer<Yx::Device> m_device;
    QCheckBox *m_mirrorX;
    QCheckBox *m_mirrorY;
    QCheckBox *m_gpuDecoded;
};
