// Protects the frame vocabulary: frames cross threads whole through queued
// signals (results of unknown kinds untouched), and the memory description text.
#include "gaze/queuedtypes.h"
#include "media/framepublisher.h"
#include "media/informationmemory.h"
#include "media/managerfilter.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <opencv2/core.hpp>

namespace {

// A source that emits whatever frame it is given, from its own thread.
class ScriptedSource : public Yx::FramePublisher
{
    Q_OBJECT
public:
    // These overrides do nothing, so the source can be instantiated. The test drives it only
    // through produce.
    qint32 play() override { return 0; }
    qint32 pause() override { return 0; }
    qint32 stop() override { return 0; }
    qint32 state() override { return 0; }
    double frameRate() override { return 0; }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }
public slots:
    // This slot runs in the worker thread when invoked through a queued call. The value fills
    // every channel of a 4x6 picture, so each emission can be recognised at the receiver.
    void produce(int value)
    {
        // The producer writes into one buffer twice; each emitted frame owns a new picture.
        cv::Mat picture(4, 6, CV_8UC3, cv::Scalar::all(value));
        // The clone matters because the picture is overwritten with 255 right after the emit,
        // while the receiver must still see the original value. The three data entries are
        // compared later in this order.
        Yx::Frame frame{picture.clone(), Yx::time_stamp(1500000000123456), {{5, 312}, {7, -4}, {2, 2}}};
        emit onFrame(frame);
        // Overwriting the producer's buffer after the queued emit must not reach the receiver,
        // because the frame carries its own clone.
        picture.setTo(cv::Scalar::all(255));
        // The timestamp and data travel in a second signal. The test checks that the list arrives
        // with all three entries.
        emit onFrameData(frame.timestamp, frame.framedatas);
    }
};

// The receiver lives in the test thread. It records every delivery together with the thread that
// ran the slot, so the test can check the cross-thread hop.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QVector<Yx::Frame> frames;
    QVector<QThread *> threads;
    std::vector<Yx::frame_data> lastData;
public slots:
    // The frame is taken by value, so each queued delivery is appended as a separate frame.
    void take(Yx::Frame frame)
    {
        frames.append(frame);
        threads.append(QThread::currentThread());
    }
    // Only the most recent data list is kept, and the timestamp is ignored.
    void takeData(Yx::time_stamp, std::vector<Yx::frame_data> data) { lastData = data; }
};

// Information is initialised directly here, which the language allows only because it is a virtual
// base of InformationMemory. The description passes a fixed prefix through withMemory, which
// appends the last-used line.
class FileLike : public InformationMemory
{
public:
    FileLike() : Information(Information::FILE | Information::MEMORY), InformationMemory(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))) {}
    QString description() const override { return withMemory("Type : Movie file <br>"); }
};

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    // Registration must happen before any queued connection carries frames, timestamps or data
    // vectors, and before defaults looks the type names up.
    void initTestCase() { registerQueuedTypes(); }
    void defaults();
    void queuedFrameArrivesWhole();
    void memoryDescription();
};

void TestFrame::defaults()
{
    Yx::Frame frame;
    // A default frame has no picture, a zero timestamp and no data.
    QVERIFY(!frame.hasPicture());
    QCOMPARE(frame.timestamp.value(), qint64(0));
    QVERIFY(frame.framedatas.empty());
    // frameDataValue returns the first entry with the key. Key 5 appears twice, and 10 is
    // returned, not 11. A missing key gives 0.
    QCOMPARE(Yx::frameDataValue({{3, 1}, {5, 10}, {5, 11}}, 5), 10);
    QCOMPARE(Yx::frameDataValue({{3, 1}}, 6), 0);
    // The unqualified and the qualified spelling must resolve to the same registered type id.
    QVERIFY(QMetaType::type("Frame") == QMetaType::type("Yx::Frame"));
    QVERIFY(QMetaType::type("time_stamp") == QMetaType::type("Yx::time_stamp"));
    QVERIFY(QMetaType::type("std::vector<Yx::frame_data>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Information::Information_role") != QMetaType::UnknownType);
}

void TestFrame::queuedFrameArrivesWhole()
{
    QThread worker;
    ScriptedSource source;
    // After the move, produce and both of its emits run in the worker thread.
    source.moveToThread(&worker);
    worker.start();
    Receiver receiver;
    // Queued connections deliver to the receiver through this thread's event loop, which
    // QTRY_COMPARE spins while it waits.
    connect(&source, &Yx::FramePublisher::onFrame, &receiver, &Receiver::take, Qt::QueuedConnection);
    connect(&source, &Yx::FramePublisher::onFrameData, &receiver, &Receiver::takeData, Qt::QueuedConnection);
    QSignalSpy spy(&source, &Yx::FramePublisher::onFrameData);
    // The two invocations run in order on the worker. Each one yields one frame and one data list.
    QMetaObject::invokeMethod(&source, "produce", Qt::QueuedConnection, Q_ARG(int, 40));
    QMetaObject::invokeMethod(&source, "produce", Qt::QueuedConnection, Q_ARG(int, 80));
    // QTRY_COMPARE processes events here until both frames arrive or the timeout expires.
    QTRY_COMPARE(receiver.frames.size(), 2);
    QTRY_COMPARE(receiver.lastData.size(), size_t(3));
    worker.quit();
    worker.wait();
    source.moveToThread(QThread::currentThread());

    // The slot ran in the test thread, not in the worker.
    QCOMPARE(receiver.threads[0], QThread::currentThread());
    const Yx::Frame &first = receiver.frames[0];
    // Pixel (3,5) is the last one of the 4x6 picture. It still holds 40, not the 255 written after
    // the emit, which shows the receiver got the clone.
    QCOMPARE(first.image.at<cv::Vec3b>(3, 5), cv::Vec3b(40, 40, 40));
    // The second invocation's frame arrives second and carries its own value.
    QCOMPARE(receiver.frames[1].image.at<cv::Vec3b>(0, 0), cv::Vec3b(80, 80, 80));
    QCOMPARE(first.timestamp.value(), qint64(1500000000123456));
    const std::vector<Yx::frame_data> expected{{5, 312}, {7, -4}, {2, 2}};
    // The data keep their order and values, including the negative entry.
    QVERIFY(first.framedatas == expected);
    QVERIFY(receiver.lastData == expected);
}

void TestFrame::memoryDescription()
{
    FileLike info;
    QCOMPARE(info.kind, 10);
    QCOMPARE(int(info.role), 0);
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(info.description(), QString("Type : Movie file <br><br>Last time used : ") + date.toString(Qt::TextDate));
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
