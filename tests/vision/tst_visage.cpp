// Protects the detector worker: searches run on its own thread and answer by
// queued signal, frames offered while it is busy are dropped, the history
// follows zone switches, and a bad zone or picture never stops the worker.
#include "gaze/queuedtypes.h"
#include "synthetic/syntheticeye.h"
#include "vision/visage.h"
#include "workergate.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

cv::Mat eyePicture(std::uint32_t seed = 3, cv::Point2d pupil = {320, 250})
{
    SyntheticEyeParams p;
    p.pupil = pupil;
    p.seed = seed;
    return SyntheticEye::render(p);
}

// Stands for the gaze workflow: offers eye frames by signal and collects results.
class Owner : public QObject
{
    Q_OBJECT
public:
    QVector<Visage_::Eye> eyes;
    QVector<QThread *> threads;
signals:
    void eyeFrame(cv::Mat cvFrame, QRect qtEyePosition, Yx::time_stamp timeRequest);
public slots:
    void take(cv::Mat, Visage_::Eye eye, Yx::time_stamp)
    {
        eyes.append(eye);
        threads.append(QThread::currentThread());
    }
};

} // namespace

class TestVisage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerQueuedTypes(); }
    void typesAreRegistered();
    void searchRunsOnWorkerAndAnswersQueued();
    void framesOfferedWhileBusyAreDropped();
    void zoneSwitchClearsHistory();
    void badZoneOrPictureKeepsWorkerAlive_data();
    void badZoneOrPictureKeepsWorkerAlive();
    void modelReachesWorker();
};

void TestVisage::typesAreRegistered()
{
    QVERIFY(QMetaType::type("Visage_::Eye") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Visage_::ModelEye") != QMetaType::UnknownType);
    const Visage visage;
    QCOMPARE(visage.currentEye(), Visage_::Eye()); // all zero before the first search
}

void TestVisage::searchRunsOnWorkerAndAnswersQueued()
{
    Visage visage;
    Owner owner;
    connect(&owner, &Owner::eyeFrame, &visage, &Visage::searchForPupil);
    connect(&visage, &Visage::resultsForPupil, &owner, &Owner::take);
    QThread *searchThread = nullptr;
    connect(
        &visage, &Visage::resultsForPupil, &visage, [&] { searchThread = QThread::currentThread(); },
        Qt::DirectConnection);

    QSignalSpy spy(&visage, &Visage::resultsForPupil);
    const cv::Mat frame = eyePicture();
    emit owner.eyeFrame(frame, QRect(), Yx::time_stamp(42));
    QTRY_COMPARE(owner.eyes.size(), 1);

    QVERIFY(searchThread != nullptr);
    QVERIFY(searchThread != QThread::currentThread());
    QCOMPARE(owner.threads.front(), QThread::currentThread());
    QVERIFY(!visage.isBusy());

    const Visage_::Eye eye = owner.eyes.front();
    QVERIFY(eye.computed);
    QVERIFY(!eye.closed);
    QCOMPARE(eye.openness, 1.0);
    QCOMPARE(eye.timestamp, Yx::time_stamp(42));
    QVERIFY(std::abs(eye.centreX - 320) <= 2 && std::abs(eye.centreY - 250) <= 2);
    QCOMPARE(visage.currentEye(), eye);
    // The frame given comes back, not the grey copy.
    const cv::Mat back = spy.front().at(0).value<cv::Mat>();
    QCOMPARE(back.data, frame.data);
    QCOMPARE(spy.front().at(2).value<Yx::time_stamp>(), Yx::time_stamp(42));
}

void TestVisage::framesOfferedWhileBusyAreDropped()
{
    Visage visage;
    Owner owner;
    connect(&visage, &Visage::resultsForPupil, &owner, &Owner::take);

    // The worker is held while frames are offered: the first claims it and
    // waits in its queue, every later one is refused.
    const cv::Mat frame = eyePicture();
    WorkerGate gate(&visage);
    QVERIFY(!visage.isBusy());
    QVERIFY(visage.trySearch(frame, QRect(), Yx::time_stamp(0)));
    QVERIFY(visage.isBusy());
    for (int i = 1; i < 40; ++i)
        QVERIFY(!visage.trySearch(frame, QRect(), Yx::time_stamp(i)));
    QVERIFY(owner.eyes.isEmpty());

    // Released, it answers the one frame it took, and is free before the answer arrives.
    gate.open();
    QTRY_COMPARE(owner.eyes.size(), 1);
    QCOMPARE(owner.eyes.front().timestamp, Yx::time_stamp(0));
    QVERIFY(!visage.isBusy());
    drainWorker(&visage);
    QCOMPARE(owner.eyes.size(), 1); // nothing was queued behind the worker

    // Free again: the next frame is taken.
    QVERIFY(visage.trySearch(frame, QRect(), Yx::time_stamp(100)));
    QTRY_COMPARE(owner.eyes.size(), 2);
    QCOMPARE(owner.eyes.back().timestamp, Yx::time_stamp(100));
}

void TestVisage::zoneSwitchClearsHistory()
{
    Visage visage;
    Owner owner;
    connect(&owner, &Owner::eyeFrame, &visage, &Visage::searchForPupil);
    connect(&visage, &Visage::resultsForPupil, &owner, &Owner::take);

    const auto search = [&](const QRect &zone) {
        const int before = owner.eyes.size();
        emit owner.eyeFrame(eyePicture(), zone, Yx::time_stamp(before));
        QTRY_COMPARE(owner.eyes.size(), before + 1);
    };
    for (int i = 0; i < 3; ++i)
        search(QRect());
    QCOMPARE(int(visage.history().size()), 3);
    const Visage_::Eye smooth = visage.smoothedEye();
    QVERIFY(std::abs(smooth.centreX - visage.currentEye().centreX) <= 1);

    const QRect zone(200, 150, 240, 200);
    search(zone);
    QCOMPARE(int(visage.history().size()), 1); // cleared, then this result
    search(zone);
    QCOMPARE(int(visage.history().size()), 2);
    search(QRect(QPoint(10, 10), QPoint(5, 30))); // right < left: empty again
    QCOMPARE(int(visage.history().size()), 1);
    QVERIFY(!owner.eyes.back().closed);
}

void TestVisage::badZoneOrPictureKeepsWorkerAlive_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<QRect>("zone");
    QTest::addColumn<bool>("closed");

    QTest::newRow("zone reaching beyond the frame") << eyePicture() << QRect(400, 300, 400, 300) << true;
    QTest::newRow("zone around the eye, half outside") << eyePicture() << QRect(150, 150, 600, 200) << false;
    QTest::newRow("zone entirely outside") << eyePicture() << QRect(1000, 1000, 50, 50) << false;
    QTest::newRow("two-channel picture") << cv::Mat(120, 160, CV_8UC2, cv::Scalar::all(9)) << QRect() << true;
    QTest::newRow("empty picture") << cv::Mat() << QRect(0, 0, 100, 100) << true;
}

void TestVisage::badZoneOrPictureKeepsWorkerAlive()
{
    QFETCH(cv::Mat, frame);
    QFETCH(QRect, zone);
    QFETCH(bool, closed);

    Visage visage;
    Owner owner;
    connect(&owner, &Owner::eyeFrame, &visage, &Visage::searchForPupil);
    connect(&visage, &Visage::resultsForPupil, &owner, &Owner::take);

    emit owner.eyeFrame(frame, zone, Yx::time_stamp(1));
    QTRY_COMPARE(owner.eyes.size(), 1);
    QVERIFY(!visage.isBusy());
    QVERIFY(owner.eyes[0].computed);
    QCOMPARE(owner.eyes[0].closed, closed);
    if (closed)
        QCOMPARE(owner.eyes[0].openness, 0.0);

    // The worker goes on with the next frame.
    emit owner.eyeFrame(eyePicture(), QRect(), Yx::time_stamp(2));
    QTRY_COMPARE(owner.eyes.size(), 2);
    QVERIFY(!owner.eyes[1].closed);
}

void TestVisage::modelReachesWorker()
{
    Visage visage;
    Visage_::ModelEye model;
    model.centreX = 321.5;
    model.centreY = 240.25;
    model.radius = 260;
    QCOMPARE(visage.model(), Visage_::ModelEye());

    // Emitted from this thread and from another one while the worker is held:
    // neither reaches the model before the worker's own thread runs again.
    WorkerGate gate(&visage);
    emit visage._onChangeModel(model);
    QCOMPARE(visage.model(), Visage_::ModelEye());
    Visage_::ModelEye later = model;
    later.radius = 300;
    QScopedPointer<QThread> other(QThread::create([&] { emit visage._onChangeModel(later); }));
    other->start();
    QVERIFY(other->wait(10000));
    QCOMPARE(visage.model(), Visage_::ModelEye());

    // Released, the worker takes both, in the order they were sent.
    gate.open();
    drainWorker(&visage);
    QCOMPARE(visage.model(), later);
}

QTEST_MAIN(TestVisage)
#include "tst_visage.moc"
