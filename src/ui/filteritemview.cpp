/*
 * Shows one filter entry in a row and keeps a copy of the filter that each control edits before
 * emitting the whole copy. Entries with ids up to SATURATION get a slider whose position minus 100
 * is the value, with the number in a label; later ids get a stretch instead. The checkbox enables
 * the slider along with the filter, and Reset puts back value 0 and disabled with a single
 * emission.
 */
#include "ui/filteritemview.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// The slider shows value + 100, so that its middle is the neutral setting.
const int kOffset = 100;

} // namespace

FilterItemView::FilterItemView(const Yx::ManagerFilter::Filter &filter, QWidget *parent)
    : QWidget(parent), m_filter(filter)
{
    setObjectName(QStringLiteral("FilterItemView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    m_name = new QLabel(filter.name + QStringLiteral(" : "), this);
    m_name->setObjectName(QStringLiteral("EditorName"));
    layout->addWidget(m_name);

    // Later ids get no slider, so m_slider and m_value stay null and every use of them is guarded.
    if (filter.id <= Yx::ManagerFilter::SATURATION) {
        m_slider = new QSlider(Qt::Horizontal, this);
        m_slider->setRange(0, 2 * kOffset);
        // E.g. value -30 sets position 70; moving the slider to 130 stores 30.
        m_slider->setValue(filter.value + kOffset);
        m_slider->setMaximumWidth(150);
        m_slider->setEnabled(filter.enabled);
        m_value = new QLabel(QString::number(filter.value), this);
        m_value->setObjectName(QStringLiteral("EditorValue"));
        layout->addWidget(m_slider, 1);
        layout->addWidget(m_value);
        connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
            m_filter.value = position - kOffset;
            m_value->setText(QString::number(m_filter.value));
            emit onFilterModified(m_filter);
        });
    } else {
        layout->addStretch(1);
    }

    m_enabled = new QCheckBox(QStringLiteral("Enabled"), this);
    m_enabled->setChecked(filter.enabled);
    layout->addWidget(m_enabled);
    m_reset = new QPushButton(QStringLiteral("Reset"), this);
    m_reset->setObjectName(QStringLiteral("EditorButton"));
    m_reset->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_reset);

    connect(m_enabled, &QCheckBox::toggled, this, [this](bool enabled) {
        if (m_slider)
            m_slider->setEnabled(enabled);
        m_filter.enabled = enabled;
        emit onFilterModified(m_filter);
    });
    connect(m_reset, &QPushButton::clicked, this, &FilterItemView::reset);
}

void FilterItemView::reset()
{
    // One emission for the whole reset, not one per control put back.
    const QSignalBlocker blockBox(m_enabled);
    m_enabled->setChecked(false);
    if (m_slider) {
        const QSignalBlocker blockSlider(m_slider);
        m_slider->setValue(kOffset);
        m_slider->setEnabled(false);
        // The blocked slider emits nothing, so the label is set by hand to the value of position
        // 100.
        m_value->setText(QStringLiteral("0"));
    }
    m_filter.value = 0;
    m_filter.enabled = false;
    emit onFilterModified(m_filter);
}
