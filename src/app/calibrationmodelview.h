#pragma once

#include <QPointer>
#include <QVector>
#include <QWidget>

class CalibrationModel;
class QGridLayout;
class QLineEdit;

// The calibration model's coefficients and break values as a grid of line
// edits: a row "x" and a row "y", one field per coefficient of each piece
// (coefficient 0 first), and between two pieces a break column under a
// "Part 1 | Part 2" header. Editing a field writes the value into the model
// (text that is not a number writes 0).
class CalibrationModelView : public QWidget
{
    Q_OBJECT

public:
    explicit CalibrationModelView(CalibrationModel *model, QWidget *parent = nullptr);

    // Clears the grid and builds it for the model's current shape and values.
    void rebuild();
    // Shows the model's current values in the fields (the one being edited is left alone).
    void refreshValues();

    // The field of coefficient k of a piece, or of a break (k -1); row 0 x, 1 y.
    QLineEdit *field(int row, int piece, int k) const;

private:
    struct Field
    {
        QLineEdit *edit;
        int row;   // 0 x, 1 y
        int piece; // piece, or break index
        int k;     // coefficient index, -1 for a break
    };
    void onEdited(const Field &field, const QString &text);
    double valueOf(const Field &field) const;

    QPointer<CalibrationModel> m_model;
    QGridLayout *m_grid;
    QVector<Field> m_fields;
};
