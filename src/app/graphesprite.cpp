/*
 * Keeps one live series per panel in three parallel lists (keys, values and a per-point validity
 * flag), guarded by a mutex, and draws it through a single QCustomPlot graph. addPoint appends,
 * trims to maxPoints, widens the remembered value range and redraws. setSampleValid marks an
 * existing point, and setBlinkDisplay switches the blink graph between its two views. Every redraw
 * runs with the mutex held by its caller. Titles and labels come from one table per TypeGraph,
 * with the pupil texts as the default.
 */
#include "app/graphesprite.h"

#include "app/plotlook.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

struct Texts
{
    const char *title;
    const char *graph;
    const char *xLabel;
    const char *yLabel;
};

Texts textsOf(TypeGraph type)
{
    switch (type) {
    case BLINKING: return {"Blinking's graph", "Eye's state", "Time", "Blinking"};
    case GAZE: return {"Gaze's graph", "Gaze's affixe", "X", "Y"};
    case PUPIL:
    default: return {"Pupil's graph", "Pupil's radius", "Time", "Radius"};
    }
}

} // namespace

QString GrapheSprite::titleOf(TypeGraph type)
{
    return QString::fromLatin1(textsOf(type).title);
}

GrapheSprite::GrapheSprite(TypeGraph type, QWidget *parent)
    : GrowableWidget(titleOf(type), parent), m_type(type), m_plot(new QCustomPlot)
{
    setObjectName(QStringLiteral("GrapheSprite"));
    setProperty("Type", int(type));
    applyPlotLook(m_plot);
    m_plot->addGraph();
    applyGraphLook(m_plot->graph(0), false);
    if (type == GAZE) {
        // Gaze samples are drawn as 5-pixel discs with no connecting lines.
        m_plot->graph(0)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        m_plot->graph(0)->setLineStyle(QCPGraph::lsNone);
        // Image rows grow downwards: drawn the way the front picture shows them.
        m_plot->yAxis->setRangeReversed(true);
    }

    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("GraphContent"));
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    if (type == BLINKING) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Show:")));
        m_blinkCombo = new QComboBox;
        m_blinkCombo->setObjectName(QStringLiteral("BlinkDisplayCombo"));
        // Item data holds the BlinkDisplay value and the items are added in enum order, so index
        // and value agree; setBlinkDisplay relies on that.
        m_blinkCombo->addItem(QStringLiteral("Blink state"), int(BLINK_STATE));
        m_blinkCombo->addItem(QStringLiteral("Confidence (valid)"), int(VALID_FLAG));
        row->addWidget(m_blinkCombo);
        row->addStretch(1);
        layout->addLayout(row);
        connect(m_blinkCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this](int index) { setBlinkDisplay(BlinkDisplay(m_blinkCombo->itemData(index).toInt())); });
    }
    layout->addWidget(m_plot, 1);
    setCentralWidget(holder);
    applyLabels();
    m_plot->replot();
}

GrapheSprite::~GrapheSprite() = default;

void GrapheSprite::applyLabels()
{
    const Texts texts = textsOf(m_type);
    const bool valid = m_type == BLINKING && m_blinkDisplay == VALID_FLAG;
    QString name = valid ? QStringLiteral("Sample validity") : QString::fromLatin1(texts.graph);
    if (name.isEmpty())
        name = titleOf(m_type);
    m_plot->graph(0)->setName(name);
    m_plot->xAxis->setLabel(QString::fromLatin1(texts.xLabel));
    m_plot->yAxis->setLabel(valid ? QStringLiteral("Not valid") : QString::fromLatin1(texts.yLabel));
}

void GrapheSprite::addPoint(double key, double value)
{
    // A point that is not a number would spoil the range for good.
    if (minimized() || !std::isfinite(key) || !std::isfinite(value))
        return;
    // The lock is held through redraw, which reads the lists and expects its caller to own the
    // lock.
    QMutexLocker lock(&m_mutex);
    m_keys.append(key);
    m_values.append(value);
    // -1 marks that this point has no confidence decision yet.
    m_valid.append(-1);
    // Once 150 points are held, each new point drops the oldest from all three lists together.
    while (m_keys.size() > maxPoints) {
        m_keys.removeFirst();
        m_values.removeFirst();
        m_valid.removeFirst();
    }
    // The range only widens. For example, a first value of 5 gives [4, 6], and a later 10 gives
    // [4, 11]; trimmed points never narrow it.
    if (!m_rangeSet) {
        m_lower = value - 1;
        m_upper = value + 1;
        m_rangeSet = true;
    } else {
        if (value - 1 < m_lower)
            m_lower = value - 1;
        if (value + 1 > m_upper)
            m_upper = value + 1;
    }
    redraw();
}

void GrapheSprite::setSampleValid(double key, bool valid)
{
    QMutexLocker lock(&m_mutex);
    // Searching from the newest point means a repeated key marks the latest sample; an unknown key
    // changes nothing.
    for (int i = m_keys.size() - 1; i >= 0; --i) {
        if (m_keys[i] == key) {
            m_valid[i] = valid ? 1 : 0;
            if (m_blinkDisplay == VALID_FLAG)
                redraw();
            return;
        }
    }
}

void GrapheSprite::setBlinkDisplay(BlinkDisplay display)
{
    if (m_type != BLINKING || display == m_blinkDisplay)
        return;
    m_blinkDisplay = display;
    if (m_blinkCombo && m_blinkCombo->currentIndex() != int(display))
        m_blinkCombo->setCurrentIndex(int(display));
    applyLabels();
    // The lock is taken only for redraw; applyLabels touches the plot but not the lists.
    QMutexLocker lock(&m_mutex);
    redraw();
}

// The lists are locked by the caller.
void GrapheSprite::redraw()
{
    // This is a copy, so the valid view never overwrites the stored values.
    QVector<double> shown = m_values;
    if (m_type == BLINKING && m_blinkDisplay == VALID_FLAG) {
        // Not valid drawn as 1 like a closed eye; unknown samples leave a gap.
        for (int i = 0; i < shown.size(); ++i)
            shown[i] = m_valid[i] < 0 ? std::numeric_limits<double>::quiet_NaN() : (m_valid[i] ? 0.0 : 1.0);
    }
    // The gaze's keys are x positions, not in time order.
    m_plot->graph(0)->setData(m_keys, shown, m_type != GAZE);
    // The gaze's dots get a margin so that the outermost are drawn whole.
    const double margin = m_type == GAZE ? 0.04 : 0.0;
    if (!m_keys.isEmpty()) {
        bool found = false;
        QCPRange keys = m_plot->graph(0)->data()->keyRange(found);
        if (found) {
            // A single key gives a zero-width range, which is widened by one unit on each side;
            // for example, 3 becomes [2, 4].
            if (keys.lower == keys.upper)
                keys = QCPRange(keys.lower - 1, keys.upper + 1);
            // With the gaze margin of 0.04, keys 100 to 300 give a pad of 8, so the axis shows
            // [92, 308].
            const double pad = keys.size() * margin;
            m_plot->xAxis->setRange(keys.lower - pad, keys.upper + pad);
        }
    }
    if (m_rangeSet) {
        const double pad = (m_upper - m_lower) * margin;
        // The value axis follows the stored widened range, not the data actually drawn.
        m_plot->yAxis->setRange(m_lower - pad, m_upper + pad);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QPoint GrapheSprite::placementIn(const QSize &area) const
{
    if (m_type == BLINKING)
        return QPoint(0, area.height() - height());
    // At least 1, so the modulo never divides by zero.
    const int w = std::max(area.width(), 1);
    const int h = std::max(area.height(), 1);
    // A random point is shifted back by the panel size and clamped at 0. With an area width of 800
    // and a panel width of 300, a draw of 500 gives x = 200, and a draw of 100 gives 0.
    int x = (std::rand() % w) - width();
    int y = (std::rand() % h) - height();
    return QPoint(x > 0 ? x : 0, y > 0 ? y : 0);
}

QVector<double> GrapheSprite::keys() const
{
    // Copies are taken under the lock.
    QMutexLocker lock(&m_mutex);
    return m_keys;
}

QVector<double> GrapheSprite::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}
