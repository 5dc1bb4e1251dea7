/*
 * Builds the calibration section of the configuration menu and keeps it in step with a
 * CalibrationModel held through a QPointer, so model calls are skipped once the model is gone. The
 * constructor fills the type box, lays the controls out in one column and routes the combo, the
 * Display box and the two buttons to onModelTypeChosen and to the view's own signals. refresh
 * pulls the model's type, eye centre, coefficients and fit state into the widgets and then
 * rebuilds the points table. Edits made in the table reach the model on a later turn of the event
 * loop.
 */
#include "app/calibrationcfgview.h"

#include "app/calibrationmodelview.h"
#include "gaze/calibrationaccuracy.h"
#include "settings/settings.h"
#include "ui/button.h"
#include "ui/uiresources.h"
#include "ui/wrappedlabel.h"
#include "vision/calibrationmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

// Every child is parented to the view, so Qt deletes them with it. The table starts with no rows
// and five columns, matching the headers set below.
CalibrationCfgView::CalibrationCfgView(CalibrationModel *model, Settings *settings, QWidget *parent)
    : QWidget(parent), m_model(model), m_modelLabel(new QLabel(QStringLiteral("Model:"), this)),
      m_combo(new QComboBox(this)), m_display(new QCheckBox(QStringLiteral("Display"), this)),
      m_parametersLabel(new QLabel(QStringLiteral("Parameters:"), this)),
      m_modelView(new CalibrationModelView(model, this)),
      m_eyeCentreTitle(new QLabel(QStringLiteral("Eye center:"), this)),
      m_eyeCentre(new QLabel(QStringLiteral("0; 0"), this)), m_fitStatus(new WrappedLabel(this)),
      m_samplesLabel(new QLabel(QStringLiteral("Samples:"), this)), m_table(new QTableWidget(0, 5, this)),
      m_guided(new QPushButton(QStringLiteral("Guided calibration"), this)),
      m_validate(new QPushButton(QStringLiteral("Validate"), this)),
      m_accuracy(new WrappedLabel(this))
{
    // May be null; onModelTypeChosen checks it before saving the chosen type.
    m_settings = settings;
    setObjectName(QStringLiteral("CalibrationCfgView"));
    // The item data is the type number that onModelTypeChosen hands to the model and that refresh
    // looks up with findData; the text is only what the user sees. These four fixed entries carry
    // 0 to 3.
    m_combo->addItem(QStringLiteral("Linear"), 0);
    m_combo->addItem(QStringLiteral("Bi-Linear"), 1);
    m_combo->addItem(QStringLiteral("Quadratic"), 2);
    m_combo->addItem(QStringLiteral("Bi-Quadratic"), 3);
    // Then one entry for each type from SURFACE_FIRST to AUTOMATIC inclusive, labelled with the
    // model's typeName.
    for (int type = CalibrationModel::SURFACE_FIRST; type <= CalibrationModel::AUTOMATIC; ++type)
        m_combo->addItem(CalibrationModel::typeName(type), type);
    m_guided->setObjectName(QStringLiteral("GuidedCalibrationButton"));
    m_guided->setToolTip(QStringLiteral("Shows the targets one after the other, fits the model and validates it"));
    m_validate->setObjectName(QStringLiteral("ValidateButton"));
    m_validate->setToolTip(QStringLiteral("Measures the calibration in use on targets it was not fitted on"));
    m_accuracy->setObjectName(QStringLiteral("CalibrationAccuracy"));
    m_accuracy->setText(QStringLiteral("Not validated"));
    // The connect calls come after this, so choosing the first entry here never reaches
    // onModelTypeChosen: construction neither changes the model's type nor writes the settings.
    m_combo->setCurrentIndex(0);
    m_fitStatus->setObjectName(QStringLiteral("CalibrationFitStatus"));
    // Stays hidden until refresh finds an unfitted model.
    m_fitStatus->hide();

    // The columns are the X/Y switches, the sample name, its origin, its sample count and the
    // delete button. fillTable fills them by these same indices 0 to 4.
    m_table->setHorizontalHeaderLabels({QStringLiteral("X - Y"), QStringLiteral("Sample"), QStringLiteral("Position"),
                                        QStringLiteral("Population"), QStringLiteral("Actions")});
    m_table->verticalHeader()->hide();
    QHeaderView *header = m_table->horizontalHeader();
    // Every column except "Sample" fits its content, and column 1 takes the remaining width.
    for (int column : {0, 2, 3, 4})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    // Cells are read-only and cannot be selected, so the only way to act on a row is through the
    // widgets placed in columns 0 and 4.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setObjectName(QStringLiteral("CalibrationSamples"));
    m_table->setSelectionMode(QAbstractItemView::NoSelection);

    // From top to bottom: type row, guided/validate row, accuracy line, parameter grid, eye
    // centre, fit status, then the table. The table gets stretch 1, so it takes any spare height.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(m_modelLabel);
    typeRow->addWidget(m_combo, 1);
    typeRow->addWidget(m_display);
    layout->addLayout(typeRow);
    auto *guidedRow = new QHBoxLayout;
    guidedRow->addWidget(m_guided, 1);
    guidedRow->addWidget(m_validate);
    layout->addLayout(guidedRow);
    layout->addWidget(m_accuracy);
    layout->addWidget(m_parametersLabel);
    layout->addWidget(m_modelView);
    auto *centreRow = new QHBoxLayout;
    centreRow->addWidget(m_eyeCentreTitle);
    centreRow->addWidget(m_eyeCentre, 1);
    layout->addLayout(centreRow);
    layout->addWidget(m_fitStatus);
    layout->addWidget(m_samplesLabel);
    layout->addWidget(m_table, 1);

    // QOverload picks the int form of currentIndexChanged, which Qt 5 also declares with a QString
    // argument.
    connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CalibrationCfgView::onModelTypeChosen);
    // The click is forwarded unchanged as onModelPressed.
    connect(m_display, &QCheckBox::clicked, this, &CalibrationCfgView::onModelPressed);
    connect(m_guided, &QPushButton::clicked, this, &CalibrationCfgView::guidedPressed);
    connect(m_validate, &QPushButton::clicked, this, &CalibrationCfgView::validatePressed);
}

// The model name is appended after a middle dot only when the figures are valid and name a model.
// For a summary S and the model "Quadratic", the line reads "S · Quadratic".
void CalibrationCfgView::setAccuracy(const CalibrationAccuracy &accuracy)
{
    QString text = accuracy.summary();
    if (accuracy.isValid() && !accuracy.model.isEmpty())
        text += QStringLiteral(" \u00b7 ") + accuracy.model;
    m_accuracy->setText(text);
    m_accuracy->setToolTip(QStringLiteral(
        "Accuracy: how far the mean gaze on each validation target lies from it (median and largest). "
        "Precision: how much the gaze moves from one frame to the next while the eye holds still (RMS)."));
}

// `index` is a combo row, and the model type is that row's item data. The model is changed first
// so that rebuild lays the grid out for the new type's pieces and degree. The grid is then shown
// or hidden for that type. With no model, rebuild only empties the grid.
void CalibrationCfgView::onModelTypeChosen(int index)
{
    const int type = m_combo->itemData(index).toInt();
    if (m_model)
        m_model->setModelType(CalibrationModel::ModelType(type));
    m_modelView->rebuild();
    showParametersOfType();
    if (m_settings)
        m_settings->setModelType(type);
}

void CalibrationCfgView::refresh()
{
    if (!m_model)
        return;
    // The box shows the model's own type, whoever changed it.
    const int shown = m_combo->findData(int(m_model->modelType()));
    // This runs only when the box disagrees with the model. The blocker keeps the change from
    // reaching onModelTypeChosen, so the model is not set again and the settings are not
    // rewritten; the grid is rebuilt here instead. A type with no entry (findData gives -1) leaves
    // the box alone.
    if (shown >= 0 && shown != m_combo->currentIndex()) {
        const QSignalBlocker quiet(m_combo);
        m_combo->setCurrentIndex(shown);
        m_modelView->rebuild();
        showParametersOfType();
    }
    const QPoint centre = m_model->eyeCentre();
    m_eyeCentre->setText(QString::number(centre.x()) + QLatin1Char(';') + QString::number(centre.y()));
    m_modelView->refreshValues();
    // "Unfitted" means the model holds points or targets but has no fit. An empty model has
    // nothing to report, so the status text is cleared.
    const bool unfitted = (!m_model->points().isEmpty() || !m_model->targets().isEmpty()) && !m_model->isFitted();
    QString why = m_model->fitMessage();
    if (why.isEmpty())
        why = QStringLiteral("Too few usable samples.");
    m_fitStatus->setText(unfitted ? QStringLiteral("Not fitted. ") + why : QString());
    // The status is shown only while the model controls are: isVisibleTo(this) follows the combo's
    // own visibility as set by showModelControls, even while this view itself is hidden.
    m_fitStatus->setVisible(unfitted && m_combo->isVisibleTo(this));
    fillTable();
}

void CalibrationCfgView::showParametersOfType()
{
    // The grid is for non-surface types only. For surface types, and whenever the model controls
    // are hidden, both the grid and its "Parameters:" label are hidden.
    const bool separable = !CalibrationModel::isSurfaceType(m_combo->currentData().toInt());
    m_modelView->setVisible(separable && m_combo->isVisibleTo(this));
    m_parametersLabel->setVisible(m_modelView->isVisibleTo(this));
}

void CalibrationCfgView::fillTable()
{
    // Dropping every row first lets the table delete the old rows' cell widgets. One row is then
    // built per model point, in the model's order.
    m_table->setRowCount(0);
    const QVector<CalibrationPoint> &points = m_model->points();
    m_table->setRowCount(points.size());
    for (int row = 0; row < points.size(); ++row) {
        const CalibrationPoint &point = points[row];
        // The lambdas capture the point's id, not the row, so they still reach the right point
        // after the rows change.
        const qint32 id = point.id;

        auto *switches = new QWidget;
        auto *switchRow = new QHBoxLayout(switches);
        switchRow->setContentsMargins(2, 0, 2, 0);
        switchRow->setSpacing(4);
        auto *x = new QCheckBox(switches);
        auto *y = new QCheckBox(switches);
        x->setChecked(point.enabledX);
        y->setChecked(point.enabledY);
        x->setToolTip(QStringLiteral("X"));
        y->setToolTip(QStringLiteral("Y"));
        switchRow->addWidget(x);
        switchRow->addWidget(y);
        // The model refits and the application refreshes this table from the
        // model's signal: left to the event loop so the box is not deleted
        // under its own click.
        connect(x, &QCheckBox::clicked, this, [this, id](bool on) {
            QTimer::singleShot(0, this, [this, id, on] {
                // The model is checked when the deferred call runs, since it may be gone by then.
                if (m_model)
                    m_model->setPointEnabled(id, on, CalibrationModel::X);
            });
        });
        connect(y, &QCheckBox::clicked, this, [this, id](bool on) {
            QTimer::singleShot(0, this, [this, id, on] {
                if (m_model)
                    m_model->setPointEnabled(id, on, CalibrationModel::Y);
            });
        });
        m_table->setCellWidget(row, 0, switches);

        // For example, id 7 gives "Sample 7".
        auto *sample = new QTableWidgetItem(QStringLiteral("Sample %1").arg(id));
        sample->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, 1, sample);
        // An origin of (320, 240) shows as "(320;240)", and a point holding 12 samples shows as
        // "12 points".
        m_table->setItem(row, 2,
                         new QTableWidgetItem(QStringLiteral("(%1;%2)").arg(point.origin.x()).arg(point.origin.y())));
        m_table->setItem(row, 3, new QTableWidgetItem(QStringLiteral("%1 points").arg(point.samples.size())));

        auto *remove = new Button({{0, QStringLiteral("Delete"), UiResources::icon(QStringLiteral("Close.png"))}});
        remove->setObjectName(QStringLiteral("DeletePointButton"));
        remove->setFixedSize(25, 25);
        remove->setStyleSheet(QStringLiteral("border:none"));
        // Deleting also waits for the event loop, because refresh rebuilds the table and would
        // otherwise delete this button inside its own click. After removePoint the view refreshes
        // itself.
        connect(remove, &Button::actionClicked, this, [this, id] {
            QTimer::singleShot(0, this, [this, id] {
                if (!m_model)
                    return;
                m_model->removePoint(id);
                refresh();
            });
        });
        m_table->setCellWidget(row, 4, remove);
    }
}

void CalibrationCfgView::showModelControls(bool visible)
{
    // The accuracy line, the guided and validate buttons and the samples are left untouched.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_modelLabel, m_combo, m_display, m_parametersLabel,
                                                            m_modelView, m_eyeCentreTitle, m_eyeCentre})
        widget->setVisible(visible);
    // The loop has just shown the grid and its label; showParametersOfType hides them again for a
    // surface type.
    if (visible)
        showParametersOfType();
    // The fit status reappears only if the last refresh left text in it.
    m_fitStatus->setVisible(visible && !m_fitStatus->text().isEmpty());
}

void CalibrationCfgView::showSamples(bool visible)
{
    m_samplesLabel->setVisible(visible);
    m_table->setVisible(visible);
}

void CalibrationCfgView::uncheckDisplay()
{
    // setChecked is not a click, so this does not emit onModelPressed.
    m_display->setChecked(false);
}
