/*
 * Gives QCustomPlot plots and graphs a fixed dark palette: one ground colour for the widget and
 * axis area, muted tick labels, dotted grid lines and a translucent legend.
 */
#include "app/plotlook.h"

#include <qcustomplot.h>

namespace {

// The palette of Resources/Style/Stylesheet.css.
const QColor kGround(0x1b, 0x1f, 0x25);
const QColor kText(0xe6, 0xea, 0xef);
const QColor kMuted(0x9a, 0xa3, 0xae);
const QColor kLine(0x3a, 0x42, 0x4d);
const QColor kGrid(0x2a, 0x30, 0x38);
// Every series in the one colour of the graphs.
const QColor kSeries(87, 166, 74, 255);

void styleAxis(QCPAxis *axis)
{
    axis->setBasePen(QPen(kLine));
    axis->setTickPen(QPen(kLine));
    axis->setSubTickPen(QPen(kLine));
    axis->setTickLabelColor(kMuted);
    axis->setLabelColor(kText);
    // The zero line is drawn solid in the axis colour, unlike the dotted grid.
    axis->grid()->setPen(QPen(kGrid, 1, Qt::DotLine));
    axis->grid()->setZeroLinePen(QPen(kLine));
}

} // namespace

void applyPlotLook(QCustomPlot *plot)
{
    plot->setBackground(kGround);
    plot->axisRect()->setBackground(kGround);
    // All four axes, so the secondary ones match if they are shown.
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2})
        styleAxis(axis);
    plot->legend->setBrush(QColor(0x23, 0x28, 0x2f, 220));
    plot->legend->setBorderPen(QPen(kLine));
    plot->legend->setTextColor(kText);
}

void applyGraphLook(QCPGraph *graph, bool dots)
{
    if (dots) {
        graph->setLineStyle(QCPGraph::lsNone);
        // Translucent 4 px discs in the text colour; the graph's pen is left as it was.
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(0xe6, 0xea, 0xef, 170), 4));
    } else {
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        graph->setPen(QPen(kSeries, 2));
    }
}
