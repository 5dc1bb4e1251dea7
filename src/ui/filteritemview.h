#pragma once

#include "media/managerfilter.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

// One entry of a source's filter chain in a row: its name, a slider of the
// setting (-100 .. 100, shown 0 .. 200) with its number for the colour
// entries, "Enabled" and "Reset". Every change is emitted whole.
class FilterItemView : public QWidget
{
    Q_OBJECT

public:
    explicit FilterItemView(const Yx::ManagerFilter::Filter &filter, QWidget *parent = nullptr);

    Yx::ManagerFilter::Filter filter() const { return m_filter; }
    QLabel *nameLabel() const { return m_name; }
    // Null for the mirror entries, which have no setting.
    QSlider *slider() const { return m_slider; }
    QLabel *valueLabel() const { return m_value; }
    QCheckBox *enabledBox() const { return m_enabled; }
    QPushButton *resetButton() const { return m_reset; }

signals:
    void onFilterModified(Yx::ManagerFilter::Filter filter);

private:
    void reset();

    Yx::ManagerFilter::Filter m_filter;
    QLabel *m_name;
    QSlider *m_slider = nullptr;
    QLabel *m_value = nullptr;
    QCheckBox *m_enabled;
    QPushButton *m_reset;
};
