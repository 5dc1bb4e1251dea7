#pragma once

#include <QSharedPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
namespace Yx {
namespace DeviceComponent {
class ComponentCom;
}
} // namespace Yx

// One camera property in a row: its name, a slider over the camera's range
// in the camera's steps, the value, "Auto" and "Default". A property the
// camera cannot read is shown disabled.
class PropertyItemView : public QWidget
{
    Q_OBJECT

public:
    explicit PropertyItemView(const QSharedPointer<Yx::DeviceComponent::ComponentCom> &property,
                              QWidget *parent = nullptr);

    QSharedPointer<Yx::DeviceComponent::ComponentCom> property() const { return m_property; }
    QLabel *nameLabel() const { return m_name; }
    QSlider *slider() const { return m_slider; }
    QLabel *valueLabel() const { return m_value; }
    QCheckBox *autoBox() const { return m_auto; }
    QPushButton *defaultButton() const { return m_default; }

    // The property's value at slider position `position`.
    int valueAt(int position) const;

private:
    void moved(int position);
    void autoClicked(bool automatic);
    void toDefault();

    QSharedPointer<Yx::DeviceComponent::ComponentCom> m_property;
    int m_step = 1; // the camera's step, 1 when it reports 0
    QLabel *m_name;
    QSlider *m_slider;
    QLabel *m_value;
    QCheckBox *m_auto;
    QPushButton *m_default;
};
