#pragma once

#include "ui/growablewidget.h"

#include <QPointer>

class CalibrationModel;
class QCheckBox;
class QComboBox;
class QCustomPlot;

// The floating panel "Model": the calibration model's samples and fitted
// mapping, one plot for x and one for y. "Parametric" draws the screen
// position against the eye position, raw samples as dots and the model's
// mapping as a line; "Temporal" draws the eye and screen positions against
// time. Points switched off for a coordinate are left out of its plot. It
// follows the model's changes.
class GrapheModelSprite : public GrowableWidget
{
    Q_OBJECT

public:
    enum Representation : int { PARAMETRIC = 0, TEMPORAL = 1 };

    explicit GrapheModelSprite(CalibrationModel *model, QWidget *parent = nullptr);
    ~GrapheModelSprite() override;

    // Recomputes both plots from the model.
    void refresh();

    QCustomPlot *xPlot() const { return m_xPlot; }
    QCustomPlot *yPlot() const { return m_yPlot; }
    QCheckBox *xBox() const { return m_xBox; }
    QCheckBox *yBox() const { return m_yBox; }
    QComboBox *representationCombo() const { return m_representation; }

private:
    void fill(QCustomPlot *plot, bool vertical, bool temporal);

    QPointer<CalibrationModel> m_model;
    QCustomPlot *m_xPlot;
    QCustomPlot *m_yPlot;
    QCheckBox *m_xBox;
    QCheckBox *m_yBox;
    QComboBox *m_representation;
};
