// Protects the recorder page: a recording started from a source's row writes
// numbered files that play back with their side file, every way of ending it
// (its row, "Stop", the source going, the page going) leaves whole files, and
// a folder that cannot be written is said, not shown as recording.
#define QTEST_QPA_MOUSE_HANDLING
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/recordingoptions.h"
#include "media/recordings.h"
#include "ui/button.h"
#include "ui/writercfgview.h"

#include "../media/moviefixture.h"
#include "sourcefixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const int kFrames = 200;
const double kFps = 20; // 10 s of source, longer than any recording here
const int kPairs = 6;
// Each side-file line is taken as 16 + 6 * 18 + 2 = 126 bytes.
const qint64 kLineLength = 16 + kPairs * 18 + 2;

// The file size is divided by the line length, so a line still being written is not counted. For
// example, 1300 bytes count as 10 lines. A missing file counts as 0.
qint64 sideLines(const QString &basePath)
{
    return QFileInfo(basePath + QStringLiteral(".yxf")).size() / kLineLength;
}

int csvLines(const QString &basePath)
{
    // The number of newlines is returned, and a file that cannot be opened gives 0. A QTRY on this
    // value therefore also waits for the file to appear.
    QFile csv(basePath + QStringLiteral(".csv"));
    return csv.open(QIODevice::ReadOnly) ? int(csv.readAll().count('\n')) : 0;
}

} // namespace

class TestWriterCfgView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void choices();
    void showsRecordingsStartedElsewhere();
    void endsWithWholeFiles_data();
    void endsWithWholeFiles();
    void numbersRecordingsOfTheSameName();
    void unwritableFolder();

private:
    // Plays the recording back and checks that its pictures carry the times
    // and results recorded in its side file, and that they agree.
    void checkPlayback(const QString &basePath);
    void startFromRow();

    QTemporaryDir m_dir;
    QString m_movie;
    QString m_folder;
    Publisher m_source;
    std::unique_ptr<Yx::Recordings> m_recordings;
    std::unique_ptr<WriterCfgView> m_view;
};

void TestWriterCfgView::initTestCase()
{
    Yx::registerMediaTypes();
    m_movie = m_dir.filePath(QStringLiteral("source.avi"));
    QVERIFY(fixture::writeMovie(m_movie, kFrames, kFps));
    QVERIFY(fixture::writeSideFile(m_dir.filePath(QStringLiteral("source.yxf")), kFrames));
}

void TestWriterCfgView::init()
{
    // Each test, and each data row, records into its own "Samples N" folder. That keeps the first
    // recording's name from being taken by earlier runs, which numbersRecordingsOfTheSameName
    // relies on.
    static int run = 0;
    m_folder = m_dir.filePath(QStringLiteral("Samples %1").arg(++run));
    m_source = fixture::moviePublisher(m_movie, QStringLiteral("eye:1"), Information::EYE);
    // Each side-file line carries 6 pairs, which kLineLength and checkPlayback depend on.
    m_source.publisher->setPairCount(kPairs);
    m_recordings = std::make_unique<Yx::Recordings>();
    m_view = std::make_unique<WriterCfgView>(m_recordings.get());
    m_view->setFolder(m_folder);
    m_view->addSource(m_source, QSize(64, 48));
    m_view->resize(360, 420);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The source starts playing only after the page is shown with its row.
    m_source.publisher->play();
}

void TestWriterCfgView::cleanup()
{
    // The view is destroyed before the Recordings it points to. The source is then released, and
    // m_source is emptied so that no shared reference to the reader outlives the test.
    m_view.reset();
    m_recordings.reset();
    m_source.publisher->release();
    m_source = Publisher();
}

void TestWriterCfgView::choices()
{
    Yx::Recordings recordings;
    auto view = std::make_unique<WriterCfgView>(&recordings);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // This separate page starts from the default "Samples" folder under the current directory, and
    // the up button goes to its parent.
    QCOMPARE(view->folder(), QDir::currentPath() + QStringLiteral("/Samples"));
    QTest::mouseClick(view->upButton(), Qt::LeftButton);
    QCOMPARE(view->folder(), QDir::currentPath());
    QCOMPARE(view->rateBox()->currentText(), QStringLiteral("30 fps"));
    QCOMPARE(view->rateBox()->count(), 5);
    QCOMPARE(view->codecBox()->itemText(0), QStringLiteral("MP4-2"));
    QCOMPARE(view->codecBox()->itemText(4), QStringLiteral("Nativ"));
    QVERIFY(!view->rawBox()->isChecked());
    // Nothing to record, nothing to stop.
    QVERIFY(!view->recordAllButton()->isEnabled());
    QVERIFY(!view->stopAllButton()->isEnabled());
    // A name is listed once.
    QCOMPARE(m_view->sourceNames(), QStringList{QStringLiteral("eye:1")});
    m_view->addSource(m_source);
    QCOMPARE(m_view->table()->rowCount(), 1);
    QVERIFY(m_view->recordAllButton()->isEnabled());

    // The page's choices are the recordings' own.
    view->rateBox()->setCurrentIndex(0);
    view->rawBox()->setChecked(true);
    view->setFolder(m_folder);
    // Setting the page's controls changes the Recordings' choices directly. The rate stored is the
    // item's data, not its text.
    QCOMPARE(recordings.choices().fps, view->rateBox()->currentData().toInt());
    QVERIFY(recordings.choices().raw);
    QCOMPARE(recordings.choices().folder, m_folder);
}

void TestWriterCfgView::showsRecordingsStartedElsewhere()
{
    // A recording started without the page (a remote command) shows on its
    // row, and its stop too.
    QSignalSpy state(m_view.get(), &WriterCfgView::recordingStateChanged);
    // The lambda is called at once. It copies the current choices and changes only the folder.
    m_recordings->setChoices([this] {
        Yx::RecordingChoices choices = m_recordings->choices();
        choices.folder = m_folder;
        return choices;
    }());
    // The recording starts on the Recordings without the page. The row button shows state 1 and
    // "record all" is disabled, both driven by the Recordings.
    QVERIFY(m_recordings->start(m_source, QSize(64, 48)));
    QCOMPARE(m_view->recordButton(QStringLiteral("eye:1"))->currentState(), 1);
    QVERIFY(m_view->isRecording(QStringLiteral("eye:1")));
    QVERIFY(!m_view->recordAllButton()->isEnabled());
    QVERIFY(m_recordings->stop(QStringLiteral("eye:1")));
    QCOMPARE(m_view->recordButton(QStringLiteral("eye:1"))->currentState(), 0);
    // One state signal comes for the start and one for the stop.
    QCOMPARE(state.count(), 2);
}

void TestWriterCfgView::startFromRow()
{
    Button *row = m_view->recordButton(QStringLiteral("eye:1"));
    QVERIFY(row);
    QCOMPARE(row->currentState(), 0);
    QTest::mouseClick(row, Qt::LeftButton);
    QVERIFY(m_view->isRecording(QStringLiteral("eye:1")));
    QCOMPARE(row->currentState(), 1);
    QVERIFY(!m_view->recordAllButton()->isEnabled());
    QVERIFY(m_view->stopAllButton()->isEnabled());
}

// The recorded movie is opened with its side file, a few frames are played, and each picture is
// checked against the source frame its timestamp names.
void TestWriterCfgView::checkPlayback(const QString &basePath)
{
    // The side file is the ".yxf" next to the ".avi".
    auto file = QSharedPointer<MovieFile>::create(basePath + QStringLiteral(".avi"), basePath + QStringLiteral(".yxf"));
    QVERIFY(file->capture && file->capture->isOpened());
    QVERIFY(file->sideFileOpen);
    QCOMPARE(file->pairsPerLine, kPairs);
    QVERIFY(file->frameCount >= 5);
    QCOMPARE(file->lineCount, file->frameCount); // one line per picture: nothing lost at the end

    Yx::MovieReader reader(file);
    fixture::Collector collector(&reader);
    reader.play();
    QTRY_VERIFY(collector.frames.size() >= 3);
    reader.release();
    for (const Yx::Frame &frame : qAsConst(collector.frames)) {
        const qint64 stamp = frame.timestamp.value();
        QVERIFY2(stamp >= fixture::kBaseStamp && stamp < fixture::kBaseStamp + 1000 * kFrames,
                 qPrintable(QString::number(stamp)));
        // Source timestamps are 1000 apart from kBaseStamp, so the index is (stamp - kBaseStamp) /
        // 1000. For example, kBaseStamp + 37000 gives source frame 37, whose green mean must be
        // within 6 of greyOf(37).
        const int sourceIndex = int((stamp - fixture::kBaseStamp) / 1000);
        // The picture is the source's picture of that time.
        QVERIFY(std::abs(cv::mean(frame.image)[1] - fixture::greyOf(sourceIndex)) <= 6);
        QCOMPARE(int(frame.framedatas.size()), kPairs);
    }
}

void TestWriterCfgView::endsWithWholeFiles_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("its row") << QStringLiteral("row");
    QTest::newRow("Stop") << QStringLiteral("stop");
    QTest::newRow("source removed") << QStringLiteral("remove");
    QTest::newRow("program ends") << QStringLiteral("destroy");
}

void TestWriterCfgView::endsWithWholeFiles()
{
    QFETCH(QString, how);
    // The click lands 6 px from the left, on the check indicator. Raw recordings are the ones that
    // write a .yxf side file.
    QTest::mouseClick(m_view->rawBox(), Qt::LeftButton, {}, QPoint(6, m_view->rawBox()->height() / 2));
    QVERIFY(m_view->rawBox()->isChecked());
    QSignalSpy changed(m_view.get(), &WriterCfgView::recordingStateChanged);
    startFromRow();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first(), QVariantList({QStringLiteral("eye:1"), true}));
    // The source name "eye:1" becomes the file base name "eye_1".
    const QString basePath = m_folder + QStringLiteral("/eye_1");
    QCOMPARE(m_view->recordingPaths(QStringLiteral("eye:1")), QStringList{basePath});
    // Stopping is deferred until the side file holds at least 8 whole lines.
    QTRY_VERIFY(sideLines(basePath) >= 8);

    if (how == QLatin1String("row"))
        QTest::mouseClick(m_view->recordButton(QStringLiteral("eye:1")), Qt::LeftButton);
    else if (how == QLatin1String("stop"))
        QTest::mouseClick(m_view->stopAllButton(), Qt::LeftButton);
    else if (how == QLatin1String("remove"))
        m_view->removeSource(QStringLiteral("eye:1"));
    else
        m_view.reset(), m_recordings.reset(); // the page goes, then the program's recordings

    // In the "destroy" row both m_view and m_recordings are already null, so the page checks are
    // skipped and only the files are checked.
    if (m_view) {
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last(), QVariantList({QStringLiteral("eye:1"), false}));
        QVERIFY(!m_view->isRecording(QStringLiteral("eye:1")));
        QVERIFY(!m_view->stopAllButton()->isEnabled());
        if (how == QLatin1String("remove")) {
            QCOMPARE(m_view->table()->rowCount(), 0);
        } else {
            QCOMPARE(m_view->recordButton(QStringLiteral("eye:1"))->currentState(), 0);
            QVERIFY(m_view->recordAllButton()->isEnabled());
        }
    }
    // The files are closed: nothing is written to them any more.
    const qint64 size = QFileInfo(basePath + QStringLiteral(".yxf")).size();
    // The source keeps playing during the wait, so an unchanged size means the recording's files
    // were closed.
    QTest::qWait(150);
    QCOMPARE(QFileInfo(basePath + QStringLiteral(".yxf")).size(), size);
    // The playback check runs on the same files in all four rows.
    checkPlayback(basePath);
}

void TestWriterCfgView::numbersRecordingsOfTheSameName()
{
    m_view->codecBox()->setCurrentIndex(3); // "Mjpg"
    startFromRow();
    const QString first = m_folder + QStringLiteral("/eye_1");
    QTRY_VERIFY(csvLines(first) >= 3);
    QTest::mouseClick(m_view->recordButton(QStringLiteral("eye:1")), Qt::LeftButton);
    // The same source again: a new name, the first recording untouched.
    QTest::mouseClick(m_view->recordAllButton(), Qt::LeftButton);
    // A second recording of the same source in the same folder gets "(2)" after its base name, and
    // the first files stay as they were.
    QCOMPARE(m_view->recordingPaths(QStringLiteral("eye:1")), QStringList{first + QStringLiteral("(2)")});
    QTRY_VERIFY(csvLines(first + QStringLiteral("(2)")) >= 3);
    m_view->stopRecording(QStringLiteral("eye:1"));
    for (const QString &path : {first, first + QStringLiteral("(2)")}) {
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".avi")));
        QFile csv(path + QStringLiteral(".csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The CSV header line is compared byte for byte, including its closing "\r\n".
        QCOMPARE(csv.readLine(), QByteArray("Timestamps acquisition (microseconds POSIX), Timestamps record "
                                            "(milliseconds GMT+9), Pupil position x (px), Pupil position y (px), "
                                            "Radius (px), Blinking (Eye 0:open - 1:close)\r\n"));
        // Overlay recordings: the pictures carry the drawing, the rows the results.
        QCOMPARE(csv.readLine().split(',').size(), 6);
        // Each recorded movie must open and report at least one frame.
        const QSharedPointer<MovieFile> movie =
            QSharedPointer<MovieFile>::create(path + QStringLiteral(".avi"), QString());
        QVERIFY(movie->frameCount > 0);
    }
    // With the codec set to "Mjpg" and raw off, no .yxf side file is written.
    QVERIFY(!QFileInfo::exists(first + QStringLiteral(".yxf"))); // not a raw recording
}

void TestWriterCfgView::unwritableFolder()
{
    // A folder inside a plain file can never be made, even by root.
    QFile blocker(m_dir.filePath(QStringLiteral("plain file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path under a plain file can never be created as a folder.
    m_view->setFolder(blocker.fileName() + QStringLiteral("/Samples"));
    QSignalSpy changed(m_view.get(), &WriterCfgView::recordingStateChanged);
    QTest::mouseClick(m_view->recordButton(QStringLiteral("eye:1")), Qt::LeftButton);
    QVERIFY(!m_view->isRecording(QStringLiteral("eye:1")));
    // A failed start emits no state signal and leaves the row button at state 0.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_view->recordButton(QStringLiteral("eye:1"))->currentState(), 0);
    QVERIFY(m_view->messageLabel()->isVisible());
    // The failure is reported in the message label.
    QVERIFY(m_view->messageLabel()->text().contains(QStringLiteral("cannot be written")));
    QVERIFY(!m_view->stopAllButton()->isEnabled());
    // Back to a good folder: it records, and the message goes.
    m_view->setFolder(m_folder);
    // Starting again after switching back to a writable folder must succeed and hide the message.
    QVERIFY(m_view->startRecording(QStringLiteral("eye:1")));
    QVERIFY(!m_view->messageLabel()->isVisible());
}

QTEST_MAIN(TestWriterCfgView)
#include "tst_writercfgview.moc"
