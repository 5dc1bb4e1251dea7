#pragma once

#include "app/typegraph.h"
#include "ui/growablewidget.h"

#include <QMutex>
#include <QVector>

class QComboBox;
class QCustomPlot;

// A floating panel plotting one live series with at most 150 points: the
// pupil radius or the blink state against time, or the gaze point in
// front-image pixels. The value axis only ever widens. The blink graph can
// show instead the confidence decision of each sample ("valid"), once it is
// given one per sample. The dynamic property "Type" holds the TypeGraph.
class GrapheSprite : public GrowableWidget
{
    Q_OBJECT

public:
    // What the blink graph plots: the blink state (0 open, 1 closed) or the
    // confidence decision (0 valid, 1 not valid).
    enum BlinkDisplay : int { BLINK_STATE = 0, VALID_FLAG = 1 };
    static constexpr int maxPoints = 150;

    explicit GrapheSprite(TypeGraph type, QWidget *parent = nullptr);
    ~GrapheSprite() override;

    TypeGraph type() const { return m_type; }
    // Panel title, graph name and axis labels of a type.
    static QString titleOf(TypeGraph type);

    // Appends one point (ignored while the panel is minimised, and when
    // the key or the value is not a finite number).
    void addPoint(double key, double value);
    // The confidence decision of the sample added at `key` (the latest one
    // with that key); samples without one are left out of the valid view.
    void setSampleValid(double key, bool valid);
    void setBlinkDisplay(BlinkDisplay display);
    BlinkDisplay blinkDisplay() const { return m_blinkDisplay; }

    // Where a new panel of this type goes in an area of `area` size: the
    // blink graph at the bottom-left corner, the others at random.
    QPoint placementIn(const QSize &area) const;

    QVector<double> keys() const;
    QVector<double> values() const;
    // The value range drawn: [lower, upper], only ever widened.
    double lowerValue() const { return m_lower; }
    double upperValue() const { return m_upper; }
    QCustomPlot *plot() const { return m_plot; }
    // The blink graph's choice of decision; null for the other types.
    QComboBox *blinkDisplayCombo() const { return m_blinkCombo; }

private:
    void redraw();
    void applyLabels();

    TypeGraph m_type;
    QCustomPlot *m_plot;
    QComboBox *m_blinkCombo = nullptr;
    BlinkDisplay m_blinkDisplay = BLINK_STATE;
    mutable QMutex m_mutex; // guards the lists against a replot in progress
    QVector<double> m_keys;
    QVector<double> m_values;
    QVector<signed char> m_valid; // per point: -1 unknown, 0 not valid, 1 valid
    double m_lower = 0;
    double m_upper = 0;
    bool m_rangeSet = false;
};
