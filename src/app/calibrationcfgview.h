#pragma once

#include <QPointer>
#include <QWidget>

class Settings;
class CalibrationModel;
class CalibrationModelView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
struct CalibrationAccuracy;
class QTableWidget;

// The calibration section of the configuration menu: the model type, the
// "Display" toggle of the model graph, the editable coefficients, the eye
// centre and the table of calibration points, each with its X and Y
// switches and a delete button. It also says when the model is not fitted,
// starts a guided calibration or a validation, and shows the validation
// line of the calibration in use.
class CalibrationCfgView : public QWidget
{
    Q_OBJECT

public:
    // The model type chosen is kept in `settings` (may be null).
    explicit CalibrationCfgView(CalibrationModel *model, Settings *settings = nullptr, QWidget *parent = nullptr);

    // Rebuilds the table, the eye-centre text and the fit status from the
    // model, and shows its current values in the coefficient grid.
    void refresh();
    // Model label, combo box, "Display", "Parameters:", grid, eye centre.
    void showModelControls(bool visible);
    // "Samples:" and the table.
    void showSamples(bool visible);
    void uncheckDisplay();

    QComboBox *modelCombo() const { return m_combo; }
    QCheckBox *displayBox() const { return m_display; }
    CalibrationModelView *modelView() const { return m_modelView; }
    QTableWidget *table() const { return m_table; }
    QLabel *eyeCentreLabel() const { return m_eyeCentre; }
    // Empty and hidden while the model is fitted or has no points.
    QLabel *fitStatusLabel() const { return m_fitStatus; }
    QPushButton *guidedButton() const { return m_guided; }
    QPushButton *validateButton() const { return m_validate; }
    // The validation line ("Not validated" until there are figures).
    QLabel *accuracyLabel() const { return m_accuracy; }
    void setAccuracy(const CalibrationAccuracy &accuracy);

signals:
    void onModelPressed(bool state);
    void guidedPressed();
    void validatePressed();

private:
    void onModelTypeChosen(int index);
    void fillTable();
    // The separable types' coefficients, shown for those types only.
    void showParametersOfType();

    QPointer<CalibrationModel> m_model;
    QLabel *m_modelLabel;
    QComboBox *m_combo;
    QCheckBox *m_display;
    QLabel *m_parametersLabel;
    CalibrationModelView *m_modelView;
    QLabel *m_eyeCentreTitle;
    QLabel *m_eyeCentre;
    QLabel *m_fitStatus;
    QLabel *m_samplesLabel;
    QTableWidget *m_table;
    QPushButton *m_guided;
    QPushButton *m_validate;
    QLabel *m_accuracy;
    Settings *m_settings = nullptr;
};
