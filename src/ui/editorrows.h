#pragma once

#include <QList>
#include <QString>

class QLabel;

// Small helpers shared by the source editors.
namespace EditorRows {

// Gives every name label of a column the width of the widest, so that the
// controls after them line up.
void alignNames(const QList<QLabel *> &labels);

// Tooltip of the GPU choices when no device can run the kernels.
QString noGpuReason();

} // namespace EditorRows
