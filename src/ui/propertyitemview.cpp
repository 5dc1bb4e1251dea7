/*
 * Builds and drives one row that edits a single camera property. The constructor maps the
 * property's range onto slider positions counted in steps from the minimum, and valueAt maps a
 * position back. moved, autoClicked and toDefault are the three handlers wired at the end of the
 * constructor, and each writes to the property through that mapping. The property pointer may be
 * null, so every handler checks it before writing.
 */
#include "ui/propertyitemview.h"

#include "media/componentcom.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

PropertyItemView::PropertyItemView(const QSharedPointer<Yx::DeviceComponent::ComponentCom> &property, QWidget *parent)
    : QWidget(parent), m_property(property)
{
    setObjectName(QStringLiteral("PropertyItemView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    const bool available = property && property->available();
    // A step of zero or less would divide by zero in the position arithmetic, so m_step keeps 1.
    if (property && property->step() > 0)
        m_step = property->step();

    m_name = new QLabel((property ? property->name() : QString()) + QStringLiteral(" : "), this);
    m_name->setObjectName(QStringLiteral("EditorName"));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setMaximumWidth(150);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("EditorValue"));
    m_auto = new QCheckBox(QStringLiteral("Auto"), this);
    m_default = new QPushButton(QStringLiteral("Default"), this);
    m_default->setObjectName(QStringLiteral("EditorButton"));
    m_default->setCursor(Qt::PointingHandCursor);

    if (available) {
        // Positions count steps from the minimum: with minimum -10, maximum 10 and step 5 the
        // range is 0..4, and value 0 sits at position 2.
        m_slider->setRange(0, (property->maximum() - property->minimum()) / m_step);
        m_slider->setValue((property->value() - property->minimum()) / m_step);
        m_value->setText(QString::number(property->value()));
        // Only a flags value of exactly 1 counts as automatic; the slider is then locked.
        m_auto->setChecked(property->flags() == 1);
        m_slider->setEnabled(!m_auto->isChecked());
    } else {
        // A null or unavailable property gets an empty, disabled slider and a checkbox that cannot
        // be checked.
        m_slider->setRange(0, 0);
        m_slider->setEnabled(false);
        m_auto->setCheckable(false);
    }
    m_auto->setEnabled(available && property->canAuto());
    m_default->setEnabled(available);

    layout->addWidget(m_name);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_value);
    layout->addWidget(m_auto);
    layout->addWidget(m_default);

    // Connected only after the initial setValue, so building the row writes nothing back to the
    // property.
    connect(m_slider, &QSlider::valueChanged, this, &PropertyItemView::moved);
    connect(m_auto, &QCheckBox::clicked, this, &PropertyItemView::autoClicked);
    connect(m_default, &QPushButton::clicked, this, &PropertyItemView::toDefault);
}

int PropertyItemView::valueAt(int position) const
{
    // Inverse of the constructor's mapping: position 2 with step 5 and minimum -10 gives 0.
    return position * m_step + (m_property ? m_property->minimum() : 0);
}

void PropertyItemView::moved(int position)
{
    const int value = valueAt(position);
    m_value->setText(QString::number(value));
    // While automatic, the label follows the slider but the property is not written.
    if (m_property && !m_auto->isChecked())
        m_property->setValue(value);
}

void PropertyItemView::autoClicked(bool automatic)
{
    if (!m_property)
        return;
    if (automatic)
        m_property->setAuto();
    else
        m_property->setValue(valueAt(m_slider->value()));
    m_slider->setEnabled(!automatic);
}

void PropertyItemView::toDefault()
{
    if (!m_property)
        return;
    // A default that falls between steps is truncated to a whole position by the integer division.
    const int position = (m_property->defaultValue() - m_property->minimum()) / m_step;
    if (m_slider->value() == position)
        moved(position); // the slider does not move: write the default anyway
    else
        m_slider->setValue(position);
    // The default value is written first; only then is the property switched to automatic, where
    // it supports it.
    if (m_property->canAuto()) {
        m_auto->setChecked(true);
        m_property->setAuto();
        m_slider->setEnabled(false);
    }
}
