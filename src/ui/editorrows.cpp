/*
 * Sizes a column of name labels to its widest label's size hint, and gives the tooltip text for
 * when no CUDA device is usable.
 */
#include "ui/editorrows.h"

#include <QLabel>

#include <algorithm>

namespace EditorRows {

void alignNames(const QList<QLabel *> &labels)
{
    int widest = 0;
    for (QLabel *label : labels)
        widest = std::max(widest, label->sizeHint().width());
    for (QLabel *label : labels)
        label->setMinimumWidth(widest);
}

QString noGpuReason()
{
    return QStringLiteral("No CUDA device can be used on this computer: the work stays on the processor.");
}

} // namespace EditorRows
