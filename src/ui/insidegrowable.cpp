/*
 * Lays out the content area with no margins or spacing and adds a single central widget once; null
 * and later widgets are ignored.
 */
#include "ui/insidegrowable.h"
#include "ui/logging.h"

#include <QDebug>
#include <QHBoxLayout>

InsideGrowable::InsideGrowable(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("InsideGrowable"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void InsideGrowable::setCentralWidget(QWidget *widget)
{
    if (m_central) {
        qCDebug(lcUi) << "Central widget already set";
        return;
    }
    if (!widget)
        return;
    m_central = widget;
    layout()->addWidget(widget);
}
