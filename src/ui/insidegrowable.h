#pragma once

#include <QPointer>
#include <QWidget>

// The content area of a floating panel: holds exactly one central widget.
class InsideGrowable : public QWidget
{
    Q_OBJECT

public:
    explicit InsideGrowable(QWidget *parent = nullptr);

    // A second widget is refused ("Central widget already set" on the debug log).
    void setCentralWidget(QWidget *widget);
    QWidget *centralWidget() const { return m_central; }

private:
    QPointer<QWidget> m_central;
};
