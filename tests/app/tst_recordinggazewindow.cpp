// "Gaze for a recording…" with real clicks: the front movie found beside
// the eye movie, the gaze computed on a worker while the window keeps
// answering, the summary and the results folder; Stop leaves the earlier
// results as they were; a recording that is not there is said so.
#include "app/recordinggazewindow.h"
#include "synthetic/recordedpair.h"
#include "synthetic/syntheticrig.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the next question box with `button`.
void answerNextQuestion(QMessageBox::StandardButton button)
{
    QTimer::singleShot(0, [button] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box)
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        else
            answerNextQuestion(button);
    });
}

} // namespace

class TestRecordingGazeWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void computeThenStop();
    void missingRecording();

private:
    QTemporaryDir m_dir;
};

void TestRecordingGazeWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SyntheticRig::Params params;
    params.seed = 4;
    QVERIFY(recordRigPair(m_dir.path(), SyntheticRig(params), 15, 30, 15, 15, 1700000000000000));
}

void TestRecordingGazeWindow::computeThenStop()
{
    RecordingGazeWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QDir dir(m_dir.path());
    window.setRecording(dir.filePath(QStringLiteral("eye.avi")));
    QCOMPARE(RecordingGazeWindow::frontBeside(dir.filePath(QStringLiteral("eye.avi"))),
             dir.filePath(QStringLiteral("front.avi")));
    QVERIFY(!window.openFolderButton()->isEnabled());

    QSignalSpy finished(&window, &RecordingGazeWindow::runFinished);
    QTest::mouseClick(window.runButton(), Qt::LeftButton);
    QVERIFY(window.isRunning());
    QVERIFY(!window.runButton()->isEnabled());
    QVERIFY(window.stopButton()->isEnabled());
    // The window answers while the worker computes: its timers run and
    // the progress bar moves.
    int ticks = 0, progressTicks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        ++ticks;
        if (window.progressBar()->value() > 0 || window.progressBar()->maximum() == 0)
            ++progressTicks;
    });
    timer.start(20);
    QVERIFY(finished.wait(120000));
    timer.stop();
    QVERIFY(ticks > 0);
    QVERIFY(progressTicks > 0);
    QCOMPARE(finished.count(), 1);
    QVERIFY2(finished.first().first().toBool(), qPrintable(window.report()->toPlainText()));
    QVERIFY(window.report()->toPlainText().contains(QStringLiteral("Calibration 1")));
    QVERIFY(window.openFolderButton()->isEnabled());
    QVERIFY(window.runButton()->isEnabled());
    const QDir results(dir.filePath(QStringLiteral("eye-gaze")));
    for (const QString &name : {RecordingGazeWindow::csvName(), QStringLiteral("gaze.accuracy.json"),
                                RecordingGazeWindow::fixationsName(), RecordingGazeWindow::heatmapName()})
        QVERIFY2(QFile::exists(results.filePath(name)), qPrintable(name));
    const QByteArray csv = contents(results.filePath(RecordingGazeWindow::csvName()));
    QVERIFY(csv.startsWith("eye_frame,"));

    // Again with the overlay, stopped at once: nothing replaced.
    for (QCheckBox *box : {window.fixationsBox(), window.overlayBox()}) // on the tick box itself
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    QVERIFY(!window.fixationsBox()->isChecked());
    QVERIFY(window.overlayBox()->isChecked());
    answerNextQuestion(QMessageBox::Yes); // the results folder holds earlier results
    QTest::mouseClick(window.runButton(), Qt::LeftButton);
    QVERIFY(window.isRunning());
    QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 2);
    QVERIFY(!finished.last().first().toBool());
    QCOMPARE(contents(results.filePath(RecordingGazeWindow::csvName())), csv);
    QVERIFY(!QFile::exists(results.filePath(RecordingGazeWindow::overlayName())));
    QCOMPARE(results.entryList(QDir::Files | QDir::Hidden).size(), 4); // no temporary file left behind
}

void TestRecordingGazeWindow::missingRecording()
{
    RecordingGazeWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setRecording(QDir(m_dir.path()).filePath(QStringLiteral("nothing-here.avi")));
    QTest::mouseClick(window.runButton(), Qt::LeftButton);
    QVERIFY(!window.isRunning());
    QVERIFY(window.findChild<QLabel *>() != nullptr);
    bool told = false;
    for (QLabel *label : window.findChildren<QLabel *>())
        told = told || label->text() == QStringLiteral("Choose the eye movie.");
    QVERIFY(told);
}

QTEST_MAIN(TestRecordingGazeWindow)
#include "tst_recordinggazewindow.moc"
