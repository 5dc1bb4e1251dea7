/*
 * Shows the calibration model's coefficients and break values as a grid of line edits and writes
 * edits back into the model. rebuild lays the grid out from the model's piece count and degree and
 * records, for each edit, which coefficient or break it stands for. refreshValues and valueOf use
 * those records to fill the texts, and onEdited uses them to call the matching setter. rebuild,
 * refreshValues and onEdited stop once the QPointer'd model is gone.
 */
#include "app/calibrationmodelview.h"

#include "vision/calibrationmodel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>

CalibrationModelView::CalibrationModelView(CalibrationModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_grid(new QGridLayout(this))
{
    setObjectName(QStringLiteral("CalibrationModelView"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(4);
    m_grid->setVerticalSpacing(4);
    rebuild();
}

void CalibrationModelView::rebuild()
{
    m_fields.clear();
    // Deletes every widget the grid holds, header labels included. m_fields is cleared first
    // because its edits are among the widgets deleted here.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_model)
        return;

    // Example: 2 pieces of degree 1 give count 2. "Part 1" spans columns 1 to 2, the bar sits in
    // column 3 and "Part 2" spans columns 4 to 5. Each axis row then holds its label, piece 0 in
    // columns 1 and 2, break 0 in column 3 under the bar, and piece 1 in columns 4 and 5.
    const int pieces = m_model->pieces();
    const int count = m_model->degree() + 1;
    int row = 0;
    if (pieces == 2) {
        auto *first = new QLabel(QStringLiteral("Part ") + QString::number(1), this);
        auto *bar = new QLabel(QStringLiteral(" | "), this);
        auto *second = new QLabel(QStringLiteral("Part ") + QString::number(2), this);
        for (QLabel *label : {first, bar, second})
            label->setAlignment(Qt::AlignCenter);
        m_grid->addWidget(first, 0, 1, 1, count);
        m_grid->addWidget(bar, 0, 1 + count);
        m_grid->addWidget(second, 0, 2 + count, 1, count);
        row = 1;
    }
    for (int axis = 0; axis < 2; ++axis) {
        m_grid->addWidget(new QLabel(axis == 0 ? QStringLiteral("x") : QStringLiteral("y"), this), row + axis, 0);
        int column = 1;
        for (int piece = 0; piece < pieces; ++piece) {
            if (piece > 0) {
                m_fields.append({new QLineEdit(this), axis, piece - 1, -1});
                m_grid->addWidget(m_fields.last().edit, row + axis, column++);
            }
            for (int k = 0; k < count; ++k) {
                m_fields.append({new QLineEdit(this), axis, piece, k});
                m_grid->addWidget(m_fields.last().edit, row + axis, column++);
            }
        }
    }
    // Each lambda copies its Field, so it keeps the edit pointer and the indices even after
    // m_fields grows or is cleared.
    for (const Field &field : m_fields) {
        field.edit->setAlignment(Qt::AlignCenter);
        field.edit->setMinimumWidth(48);
        field.edit->setObjectName(field.k < 0 ? QStringLiteral("BreakField") : QStringLiteral("CoefficientField"));
        connect(field.edit, &QLineEdit::textEdited, this,
                [this, field](const QString &text) { onEdited(field, text); });
    }
    refreshValues();
}

// An index past the model's lists reads as 0 rather than failing. A break supplies its x to row 0
// and its y to row 1.
double CalibrationModelView::valueOf(const Field &field) const
{
    if (field.k < 0) {
        const QVector<QPointF> &breaks = m_model->breaks();
        if (field.piece >= breaks.size())
            return 0;
        return field.row == 0 ? breaks[field.piece].x() : breaks[field.piece].y();
    }
    const QVector<QVector<double>> &coefficients = field.row == 0 ? m_model->xCoefficients() : m_model->yCoefficients();
    if (field.piece >= coefficients.size() || field.k >= coefficients[field.piece].size())
        return 0;
    return coefficients[field.piece][field.k];
}

void CalibrationModelView::refreshValues()
{
    if (!m_model)
        return;
    // The focused field is skipped so that a refresh triggered by the model's own change does not
    // overwrite text being typed. 'g' with 6 digits shows 0.123456789 as 0.123457.
    for (const Field &field : m_fields)
        if (!field.edit->hasFocus())
            field.edit->setText(QString::number(valueOf(field), 'g', 6));
}

void CalibrationModelView::onEdited(const Field &field, const QString &text)
{
    if (!m_model)
        return;
    const double value = text.toDouble(); // 0 when not a number
    // textEdited fires only on user edits, never on setText, so refreshValues does not write back
    // into the model.
    if (field.k < 0)
        m_model->setBreak(field.piece, field.row, value);
    else if (field.row == 0)
        m_model->setXCoefficient(field.piece, field.k, value);
    else
        m_model->setYCoefficient(field.piece, field.k, value);
}

// Linear search; returns null when no field matches, such as a break for a one-piece model.
QLineEdit *CalibrationModelView::field(int row, int piece, int k) const
{
    for (const Field &field : m_fields)
        if (field.row == row && field.piece == piece && field.k == k)
            return field.edit;
    return nullptr;
}
