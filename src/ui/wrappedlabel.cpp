/*
 * Makes a wrapped label report its text's height at its current width as its least height, and
 * asks the layout again each time that width changes.
 */
#include "ui/wrappedlabel.h"

#include <QResizeEvent>

WrappedLabel::WrappedLabel(QWidget *parent) : QLabel(parent)
{
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    // Off so layouts never place it by height for width; minimumSizeHint carries that height
    // instead.
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
}

QSize WrappedLabel::minimumSizeHint() const
{
    if (text().isEmpty() || width() <= 0)
        return QLabel::minimumSizeHint();
    return QSize(QLabel::minimumSizeHint().width(), QLabel::heightForWidth(width()));
}

QSize WrappedLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    return QSize(hint.width(), qMax(hint.height(), minimumSizeHint().height()));
}

void WrappedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        updateGeometry(); // the text's height at the new width
}
