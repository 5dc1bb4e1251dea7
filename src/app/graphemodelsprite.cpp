/*
 * Draws the calibration model as two plots, one per screen coordinate, each with a sample series
 * in graph 0 and a second series in graph 1. refresh rebuilds both plots through fill. It runs on
 * construction, on a change of representation, and on the model's onChanged and onModelChanged
 * signals. The x and y boxes only show or hide their plot, so hidden plots are still refilled.
 * With no model, or once the QPointer has been cleared by the model's destruction, both plots are
 * emptied.
 */
#include "app/graphemodelsprite.h"

#include "app/plotlook.h"
#include "vision/calibrationmodel.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

QCustomPlot *makePlot(const QString &coordinate)
{
    // Row 0 of the plot layout is inserted for the title, which pushes the axis rect down to row
    // 1.
    auto *plot = new QCustomPlot;
    applyPlotLook(plot);
    // Which coordinate the plot shows, above it.
    plot->plotLayout()->insertRow(0);
    auto *title = new QCPTextElement(plot, coordinate, QFont(QStringLiteral("DejaVu Sans"), 9, QFont::Bold));
    title->setTextColor(QColor(0x9a, 0xa3, 0xae));
    plot->plotLayout()->addElement(0, 0, title);
    // Graph 0 holds the samples and graph 1 the model line or the screen series; fill relies on
    // both existing.
    plot->addGraph();
    plot->addGraph();
    applyGraphLook(plot->graph(0), true);
    applyGraphLook(plot->graph(1), false);
    plot->legend->setVisible(true);
    // Inset 0 is where the legend sits in the axis rect.
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    return plot;
}

// Widens an axis range by `factor` around its centre.
void widen(QCPAxis *axis, double factor)
{
    const QCPRange range = axis->range();
    // Example: range [0, 10] with factor 1.3 gives a half of 6.5 around centre 5, so the result is
    // [-1.5, 11.5].
    const double half = range.size() * factor / 2;
    axis->setRange(range.center() - half, range.center() + half);
}

} // namespace

GrapheModelSprite::GrapheModelSprite(CalibrationModel *model, QWidget *parent)
    : GrowableWidget(QStringLiteral("Model"), parent), m_model(model), m_xPlot(makePlot(QStringLiteral("x"))),
      m_yPlot(makePlot(QStringLiteral("y"))), m_xBox(new QCheckBox(QStringLiteral("x"))),
      m_yBox(new QCheckBox(QStringLiteral("y"))), m_representation(new QComboBox)
{
    setObjectName(QStringLiteral("GrapheModelSprite"));
    m_xBox->setChecked(true);
    m_yBox->setChecked(true);
    m_representation->addItem(QStringLiteral("Parametric"));
    m_representation->addItem(QStringLiteral("Temporal"));
    m_representation->setCurrentIndex(0);

    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("GraphContent"));
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Display:")));
    row->addWidget(m_xBox);
    row->addWidget(m_yBox);
    row->addSpacing(16);
    row->addWidget(new QLabel(QStringLiteral("Representation:")));
    row->addWidget(m_representation);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(m_xPlot, 1);
    layout->addWidget(m_yPlot, 1);
    setCentralWidget(holder);

    connect(m_xBox, &QCheckBox::toggled, m_xPlot, &QWidget::setVisible);
    connect(m_yBox, &QCheckBox::toggled, m_yPlot, &QWidget::setVisible);
    connect(m_representation, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &GrapheModelSprite::refresh);
    if (m_model) {
        connect(m_model, &CalibrationModel::onChanged, this, &GrapheModelSprite::refresh);
        connect(m_model, &CalibrationModel::onModelChanged, this, &GrapheModelSprite::refresh);
    }
    refresh();
}

GrapheModelSprite::~GrapheModelSprite() = default;

void GrapheModelSprite::refresh()
{
    // The combo index equals the Representation value, so index 1 means temporal.
    const bool temporal = m_representation->currentIndex() == TEMPORAL;
    fill(m_xPlot, false, temporal);
    fill(m_yPlot, true, temporal);
    // Rescaling first fits the data exactly; the widening below then adds margins on top of that
    // fit.
    for (QCustomPlot *plot : {m_xPlot, m_yPlot})
        plot->rescaleAxes();
    // Only the x plot's key axis gets the wider 1.3 factor.
    widen(m_xPlot->xAxis, 1.3);
    // A little room around the rest, so no sample sits on the frame.
    widen(m_yPlot->xAxis, 1.1);
    for (QCustomPlot *plot : {m_xPlot, m_yPlot})
        widen(plot->yAxis, 1.1);
    // Queued replots are merged until the event loop runs, so both plots redraw once per refresh.
    for (QCustomPlot *plot : {m_xPlot, m_yPlot})
        plot->replot(QCustomPlot::rpQueuedReplot);
}

void GrapheModelSprite::fill(QCustomPlot *plot, bool vertical, bool temporal)
{
    QVector<double> keys0, values0, keys1, values1;
    if (m_model) {
        const QPoint centre = m_model->eyeCentre();
        // One model value per distinct eye position, in order, for the line.
        std::map<int, double> mapped;
        for (const CalibrationPoint &point : m_model->points()) {
            // A point disabled for this coordinate contributes no sample, raw or mapped.
            if (!(vertical ? point.enabledY : point.enabledX))
                continue;
            for (const CalibrationSample &s : point.samples) {
                const int eye = vertical ? s.yEye : s.xEye;
                const int screen = vertical ? s.yScreen : s.xScreen;
                if (temporal) {
                    keys0.append(s.time);
                    values0.append(eye);
                    keys1.append(s.time);
                    values1.append(screen);
                } else {
                    keys0.append(eye);
                    values0.append(screen);
                    // The model takes absolute eye positions: the centre is added back.
                    const QPointF gaze = m_model->map(s.xEye + centre.x(), s.yEye + centre.y());
                    // When several samples share an eye position, the last one visited sets the
                    // mapped value.
                    mapped[eye] = vertical ? gaze.y() : gaze.x();
                }
            }
        }
        // In temporal mode the map stays empty, and graph 1 is the screen series filled above.
        for (const auto &entry : mapped) {
            keys1.append(entry.first);
            values1.append(entry.second);
        }
    }
    plot->graph(0)->setName(temporal ? QStringLiteral("Eye") : QStringLiteral("Raw"));
    plot->graph(1)->setName(temporal ? QStringLiteral("Screen") : QStringLiteral("Model"));
    // Temporal: both series as lines against time.
    applyGraphLook(plot->graph(0), !temporal);
    // The pen is set after applyGraphLook, so that call cannot replace it in temporal mode.
    if (temporal)
        plot->graph(0)->setPen(QPen(QColor(0xe6, 0xea, 0xef, 200), 1));
    plot->graph(0)->setData(keys0, values0);
    plot->graph(1)->setData(keys1, values1);
    plot->xAxis->setLabel(temporal ? QStringLiteral("t") : QStringLiteral("Eye"));
    // In temporal mode the value axis is named after the plot's coordinate.
    plot->yAxis->setLabel(temporal ? (vertical ? QStringLiteral("y") : QStringLiteral("x")) : QStringLiteral("Screen"));
}
