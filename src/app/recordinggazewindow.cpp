/*
 * A top-level window that computes gaze for one recorded pair of movies. The user picks the eye
 * movie, the front movie, a results folder, a calibration model and optional extra outputs, then
 * starts a RecordingGazeJob. run checks the inputs and the files in the way before starting, and
 * the job's progress and finished signals drive the stage label, progress bar and report.
 * setRunning keeps the inputs and Run disabled, and Stop enabled, while a job runs.
 */
#include "app/recordinggazewindow.h"

#include "gaze/recordinggazejob.h"
#include "media/pendingfile.h"
#include "vision/calibrationmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Two Qt dialog filters separated by ";;": common movie extensions first, then any file.
const char *const kMovieFilter = "Movies (*.avi *.mp4 *.mkv *.mov);;All files (*)";

// A line edit with a "Choose…" button beside it.
QWidget *withChooser(QLineEdit *edit, QPushButton **button, QWidget *parent)
{
    // The row takes parent, the layout reparents edit into the row, and the new button is handed
    // back through the out-parameter for the caller to connect.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    *button = new QPushButton(QStringLiteral("Choose…"), row);
    layout->addWidget(*button);
    return row;
}

} // namespace

RecordingGazeWindow::RecordingGazeWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), m_job(new RecordingGazeJob(this))
{
    setWindowTitle(QStringLiteral("Gaze for a recording"));
    // Closing this window does not quit the application even if it is the last one open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_StyledBackground, true); // the window's own background from the style sheet

    m_eye = new QLineEdit(this);
    m_front = new QLineEdit(this);
    m_folder = new QLineEdit(this);
    m_eye->setPlaceholderText(QStringLiteral("The eye movie (its .yxf side file beside it)"));
    m_front->setPlaceholderText(QStringLiteral("The front movie recorded with it"));
    m_folder->setPlaceholderText(QStringLiteral("Where the results go"));
    QPushButton *chooseEyeButton = nullptr, *chooseFrontButton = nullptr, *chooseFolderButton = nullptr;
    m_model = new QComboBox(this);
    // Lists every type from LINEAR to AUTOMATIC inclusive, with the type number as item data; this
    // relies on those values being consecutive.
    for (int type = CalibrationModel::LINEAR; type <= CalibrationModel::AUTOMATIC; ++type)
        m_model->addItem(CalibrationModel::typeName(type), type);
    // AUTOMATIC is preselected; run reads the choice back through currentData.
    m_model->setCurrentIndex(m_model->findData(int(CalibrationModel::AUTOMATIC)));
    // Fixations and heat map start checked, the overlay movie unchecked.
    m_fixations = new QCheckBox(QStringLiteral("Fixations (%1)").arg(fixationsName()), this);
    m_fixations->setChecked(true);
    m_overlay = new QCheckBox(QStringLiteral("Front movie with the gaze drawn (%1)").arg(overlayName()), this);
    m_heatmap = new QCheckBox(QStringLiteral("Heat map (%1)").arg(heatmapName()), this);
    m_heatmap->setChecked(true);

    auto *form = new QFormLayout;
    // withChooser fills the three button pointers, which the connects below need non-null.
    form->addRow(QStringLiteral("Eye movie"), withChooser(m_eye, &chooseEyeButton, this));
    form->addRow(QStringLiteral("Front movie"), withChooser(m_front, &chooseFrontButton, this));
    form->addRow(QStringLiteral("Results folder"), withChooser(m_folder, &chooseFolderButton, this));
    form->addRow(QStringLiteral("Model"), m_model);
    auto *extras = new QVBoxLayout;
    extras->addWidget(m_fixations);
    extras->addWidget(m_overlay);
    extras->addWidget(m_heatmap);
    form->addRow(QStringLiteral("Also write"), extras);

    m_run = new QPushButton(QStringLiteral("Compute gaze"), this);
    m_run->setDefault(true);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_openFolder = new QPushButton(QStringLiteral("Open results folder"), this);
    m_openFolder->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_run);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    buttons->addWidget(m_openFolder);

    m_stage = new QLabel(QStringLiteral("Choose a recording."), this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_report = new QPlainTextEdit(this);
    m_report->setReadOnly(true);
    m_report->setMinimumHeight(120);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_stage);
    layout->addWidget(m_progress);
    layout->addWidget(m_report, 1);
    resize(720, 520);

    connect(chooseEyeButton, &QPushButton::clicked, this, &RecordingGazeWindow::chooseEye);
    connect(chooseFrontButton, &QPushButton::clicked, this, &RecordingGazeWindow::chooseFront);
    connect(chooseFolderButton, &QPushButton::clicked, this, &RecordingGazeWindow::chooseFolder);
    connect(m_run, &QPushButton::clicked, this, &RecordingGazeWindow::run);
    // Stop goes to the job directly; the window learns the outcome only from finished.
    connect(m_stop, &QPushButton::clicked, m_job, &RecordingGazeJob::stop);
    connect(m_openFolder, &QPushButton::clicked, this, &RecordingGazeWindow::openFolder);
    connect(m_job, &RecordingGazeJob::progress, this, &RecordingGazeWindow::onProgress);
    connect(m_job, &RecordingGazeJob::finished, this, &RecordingGazeWindow::onFinished);
    // Initial state: Stop disabled, everything else enabled.
    setRunning(false);
}

RecordingGazeWindow::~RecordingGazeWindow() = default;

bool RecordingGazeWindow::isRunning() const
{
    return m_job->isRunning();
}

QString RecordingGazeWindow::frontBeside(const QString &eyeMovie)
{
    const QFileInfo info(eyeMovie);
    QString name = info.fileName();
    // Only the first case-insensitive "eye" in the file name is replaced, never one in the
    // directory.
    const QRegularExpression eye(QStringLiteral("eye"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = eye.match(name);
    if (!match.hasMatch())
        return QString();
    const QString found = match.captured(0);
    // Case follows the match: "EYE" gives "FRONT", any other match starting upper-case ("Eye",
    // "EYe") gives "Front", a lower-case start gives "front". Example: "S1_Eye.mp4" becomes
    // "S1_Front.mp4".
    const QString front = found.at(0).isUpper() ? (found == QLatin1String("EYE") ? QStringLiteral("FRONT")
                                                                                  : QStringLiteral("Front"))
                                                : QStringLiteral("front");
    name.replace(match.capturedStart(0), match.capturedLength(0), front);
    const QString candidate = info.dir().filePath(name);
    // Returned only if that file exists, else empty, so no guessed name is put in the field.
    return QFileInfo(candidate).isFile() ? candidate : QString();
}

void RecordingGazeWindow::setRecording(const QString &eyeMovie, const QString &frontMovie,
                                       const QString &resultsFolder)
{
    m_eye->setText(eyeMovie);
    // An empty frontMovie falls back to the file beside the eye movie, which may also be empty.
    m_front->setText(frontMovie.isEmpty() ? frontBeside(eyeMovie) : frontMovie);
    const QFileInfo info(eyeMovie);
    // Default folder beside the eye movie: completeBaseName keeps all but the last suffix, so
    // "trial.eye.mp4" gives "trial.eye-gaze".
    m_folder->setText(resultsFolder.isEmpty() ? info.dir().filePath(info.completeBaseName() + QStringLiteral("-gaze"))
                                              : resultsFolder);
    m_stage->setText(QStringLiteral("Ready."));
}

void RecordingGazeWindow::chooseEye()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("The eye movie"), m_eye->text(),
                                                      QString::fromLatin1(kMovieFilter));
    // Picking an eye movie resets the front movie and results folder fields from it.
    if (!path.isEmpty())
        setRecording(path);
}

void RecordingGazeWindow::chooseFront()
{
    // Starts the dialog at the front movie if one is set, else at the eye movie.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("The front movie"),
                                                      m_front->text().isEmpty() ? m_eye->text() : m_front->text(),
                                                      QString::fromLatin1(kMovieFilter));
    if (!path.isEmpty())
        m_front->setText(path);
}

void RecordingGazeWindow::chooseFolder()
{
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Results folder"), m_folder->text());
    if (!path.isEmpty())
        m_folder->setText(path);
}

void RecordingGazeWindow::openFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder->text()));
}

void RecordingGazeWindow::run()
{
    // A second click while the job runs does nothing.
    if (m_job->isRunning())
        return;
    const QString eye = m_eye->text().trimmed(), front = m_front->text().trimmed();
    const QString folder = m_folder->text().trimmed();
    QString problem;
    // Checks in order and shows only the first problem; nothing starts until all pass.
    if (!QFileInfo(eye).isFile())
        problem = QStringLiteral("Choose the eye movie.");
    else if (!QFileInfo(front).isFile())
        problem = QStringLiteral("Choose the front movie.");
    else if (QFileInfo(eye).absoluteFilePath() == QFileInfo(front).absoluteFilePath())
        problem = QStringLiteral("The eye and the front movie must be two files.");
    else if (folder.isEmpty())
        problem = QStringLiteral("Choose a results folder.");
    else if (!QDir().mkpath(folder))
        problem = QStringLiteral("Could not create the folder %1.").arg(folder);
    if (!problem.isEmpty()) {
        m_stage->setText(problem);
        return;
    }
    // The folder was already made by mkpath above, which also creates missing parents, so it
    // exists even if the replace question below is declined.
    const QDir dir(folder);
    RecordingGaze::Outputs outputs;
    // The CSV is always written; the three extras only when ticked.
    outputs.csv = dir.filePath(csvName());
    if (m_fixations->isChecked())
        outputs.fixations = dir.filePath(fixationsName());
    if (m_overlay->isChecked())
        outputs.overlay = dir.filePath(overlayName());
    if (m_heatmap->isChecked())
        outputs.heatmap = dir.filePath(heatmapName());
    const QStringList targets = RecordingGaze::targets(outputs);
    // A non-empty answer is a message that blocks the run and is shown as the stage text.
    const QString inTheWay = PendingFile::existingTarget(targets, true, QString());
    if (!inTheWay.isEmpty()) {
        m_stage->setText(inTheWay);
        return;
    }
    QStringList existing;
    for (const QString &target : targets)
        if (QFileInfo::exists(target))
            existing << QFileInfo(target).fileName();
    // Existing targets are listed by file name; anything but Yes cancels without starting.
    if (!existing.isEmpty()
        && QMessageBox::question(this, windowTitle(),
                                 QStringLiteral("%1 already holds %2. Replace them when the gaze is computed?")
                                     .arg(QDir::toNativeSeparators(folder), existing.join(QStringLiteral(", "))))
               != QMessageBox::Yes)
        return;

    RecordingGaze::Options options;
    options.eyeMovie = eye;
    options.frontMovie = front;
    options.modelType = m_model->currentData().toInt();
    m_report->clear();
    m_progress->setValue(0);
    // The report and bar are cleared first; the controls lock only if the job accepted the start.
    if (m_job->start(options, outputs))
        setRunning(true);
}

void RecordingGazeWindow::onProgress(int stage, int done, int total)
{
    static const char *const names[] = {"Looking for the calibration targets in the front movie",
                                        "Searching the pupil in the eye movie", "Fitting the calibrations",
                                        "Writing the results"};
    // Unknown stage numbers leave the label as it was.
    if (stage >= 0 && stage < 4)
        m_stage->setText(QString::fromLatin1(names[stage]) + QStringLiteral("…"));
    if (total > 0) {
        m_progress->setRange(0, 100);
        // done is clamped to 0..total: 30 of 120 gives 25 %, 150 of 120 gives 100 %.
        m_progress->setValue(int(100.0 * qBound(0, done, total) / total));
    } else {
        // A 0..0 range makes the bar show an animated busy state.
        m_progress->setRange(0, 0); // busy
    }
}

void RecordingGazeWindow::onFinished(bool ok, const QStringList &lines)
{
    setRunning(false);
    // Restores the 0..100 range in case the last progress set the busy state.
    m_progress->setRange(0, 100);
    m_progress->setValue(ok ? 100 : 0);
    m_stage->setText(ok ? QStringLiteral("Done: the results are in %1.").arg(QDir::toNativeSeparators(m_folder->text()))
                        : QStringLiteral("Nothing written; earlier results are as they were."));
    m_report->setPlainText(lines.join(QLatin1Char('\n')));
    // Also enabled after a failure when the folder exists, since earlier results may be there.
    m_openFolder->setEnabled(ok || QFileInfo(m_folder->text()).isDir());
    // Emitted last, after the window shows the outcome.
    emit runFinished(ok);
}

void RecordingGazeWindow::setRunning(bool running)
{
    m_run->setEnabled(!running);
    m_stop->setEnabled(running);
    // Every input field and option, so the chosen values cannot change while the job runs.
    for (QWidget *w : {static_cast<QWidget *>(m_eye), static_cast<QWidget *>(m_front),
                       static_cast<QWidget *>(m_folder), static_cast<QWidget *>(m_model),
                       static_cast<QWidget *>(m_fixations), static_cast<QWidget *>(m_overlay),
                       static_cast<QWidget *>(m_heatmap)})
        w->setEnabled(!running);
}
