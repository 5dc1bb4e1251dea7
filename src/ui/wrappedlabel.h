#pragma once

#include <QLabel>

// A label whose text wraps, for columns of controls: its least height is its
// text's height at the width it has, and it reports no height for width.
// A plain wrapped label does, and a column holding one is then laid out by
// height for width, which gives the widgets beside it less than their least
// height instead of making the column taller (or a page scroll).
class WrappedLabel : public QLabel
{
public:
    explicit WrappedLabel(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};
