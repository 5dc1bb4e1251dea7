/*
 * Three check boxes mirror a device's render flags: they take their starting state from the device
 * when one is given, and every user click pushes all three back to the device and out through
 * renderPropertiesChanged.
 */
#include "ui/listrenderproperties.h"

#include "media/device.h"
#include "media/gpu/gpulayer.h"
#include "ui/editorrows.h"

#include <QCheckBox>
#include <QVBoxLayout>

ListRenderProperties::ListRenderProperties(const QSharedPointer<Yx::Device> &device, QWidget *parent)
    : QWidget(parent), m_device(device)
{
    setObjectName(QStringLiteral("ListRenderProperties"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_mirrorX = new QCheckBox(QStringLiteral("Mirror X"), this);
    m_mirrorY = new QCheckBox(QStringLiteral("Mirror Y"), this);
    m_gpuDecoded = new QCheckBox(QStringLiteral("Gpu decoded"), this);
    if (device) {
        m_mirrorX->setChecked(device->mirrorX());
        m_mirrorY->setChecked(device->mirrorY());
        m_gpuDecoded->setChecked(device->gpuDecoded());
    }
    // When the GPU cannot be used, the GPU box is greyed out but keeps the state the device
    // reported, and its tooltip gives the reason.
    if (!Yx::gpuUsable()) {
        m_gpuDecoded->setEnabled(false);
        m_gpuDecoded->setToolTip(EditorRows::noGpuReason());
    }
    for (QCheckBox *box : {m_mirrorX, m_mirrorY, m_gpuDecoded}) {
        layout->addWidget(box);
        // clicked, unlike toggled, is not emitted by setChecked, so setting the boxes' starting
        // state above writes nothing.
        connect(box, &QCheckBox::clicked, this, &ListRenderProperties::write);
    }
}

void ListRenderProperties::write()
{
    const bool gpuDecoded = m_gpuDecoded->isChecked();
    const bool mirrorX = m_mirrorX->isChecked();
    const bool mirrorY = m_mirrorY->isChecked();
    // Without a device the three values are still emitted.
    if (m_device)
        m_device->setRenderProperties(gpuDecoded, mirrorX, mirrorY);
    emit renderPropertiesChanged(gpuDecoded, mirrorX, mirrorY);
}
