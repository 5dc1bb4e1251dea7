#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class RecordingGazeJob;

// "Gaze for a recording…": the user chooses a recording's eye and front
// movies and a results folder, watches the progress while the gaze is
// computed on a worker, reads the accuracy of each calibration found and
// opens the results folder. The window stays responsive throughout; closing
// it stops the work and leaves earlier results as they were.
class RecordingGazeWindow : public QWidget
{
    Q_OBJECT

public:
    explicit RecordingGazeWindow(QWidget *parent = nullptr);
    ~RecordingGazeWindow() override;

    // The files written into the results folder.
    static QString csvName() { return QStringLiteral("gaze.csv"); }
    static QString fixationsName() { return QStringLiteral("fixations.csv"); }
    static QString overlayName() { return QStringLiteral("overlay.avi"); }
    static QString heatmapName() { return QStringLiteral("heatmap.png"); }

    // Fills the fields (the front movie and the folder guessed from the eye
    // movie when not given).
    void setRecording(const QString &eyeMovie, const QString &frontMovie = QString(),
                      const QString &resultsFolder = QString());
    // The movie beside `eyeMovie` that is most likely its front movie:
    // "eye" replaced by "front" in its name; empty when there is none.
    static QString frontBeside(const QString &eyeMovie);

    QPushButton *runButton() const { return m_run; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *openFolderButton() const { return m_openFolder; }
    QProgressBar *progressBar() const { return m_progress; }
    QPlainTextEdit *report() const { return m_report; }
    QCheckBox *fixationsBox() const { return m_fixations; }
    QCheckBox *overlayBox() const { return m_overlay; }
    bool isRunning() const;

signals:
    // The run ended; `ok` when every results file was written.
    void runFinished(bool ok);

public slots:
    void run();

private:
    void chooseEye();
    void chooseFront();
    void chooseFolder();
    void openFolder();
    void onProgress(int stage, int done, int total);
    void onFinished(bool ok, const QStringList &lines);
    void setRunning(bool running);

    QLineEdit *m_eye;
    QLineEdit *m_front;
    QLineEdit *m_folder;
    QComboBox *m_model;
    QCheckBox *m_fixations;
    QCheckBox *m_overlay;
    QCheckBox *m_heatmap;
    QPushButton *m_run;
    QPushButton *m_stop;
    QPushButton *m_openFolder;
    QLabel *m_stage;
    QProgressBar *m_progress;
    QPlainTextEdit *m_report;
    RecordingGazeJob *m_job;
};
