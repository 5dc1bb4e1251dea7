// The gaze workflow without a window, fed one frame at a time from the
// synthetic rig's renderers: a nine-point calibration from start to fit with
// its states in order, gaze mapped afterwards, a calibration abandoned
// midway, an unfittable one keeping the mapping in use, a blink during a
// point, a calibration stored by earlier code mapping the same gaze, the
// results published with the frames, and the live path from a source's
// thread.
#include "gaze/calibrationlibrary.h"
#include "gaze/calibrationrecord.h"
#include "gaze/gazesession.h"
#include "gaze/gazesources.h"
#include "gaze/queuedtypes.h"
#include "media/capture/capturelayer.h"
#include "media/capture/virtualbackend.h"
#include "media/componentcom.h"
#include "media/device.h"
#include "media/framepublisher.h"
#include "synthetic/syntheticrig.h"
#include "vision/calibrationmodel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kStart = 1700000000000000; // microseconds, the rig's first frame
constexpr double kFps = 30;
constexpr double kDwell = 1.5;

Yx::time_stamp stampAt(double seconds)
{
    return Yx::time_stamp(kStart + std::llround(seconds * 1e6));
}

// The rig's frames at one moment, rendered on demand.
class Rig
{
public:
    SyntheticRig rig{SyntheticRig::Params{}};

    // Feeds the eye frame (and the front frame) of `seconds` to the session.
    void feed(GazeSession &session, double seconds, bool front = true, double openness = -1)
    {
        SyntheticRig::State state = rig.stateAt(seconds);
        if (openness >= 0)
            state.openness = openness;
        const std::uint32_t index = std::uint32_t(std::lround(seconds * kFps));
        session.processEyeFrame(rig.renderEye(state, index), stampAt(seconds));
        if (front)
            session.processFrontFrame(rig.renderFront(state, index), stampAt(seconds));
    }
    // Every frame from `from` to `to` seconds.
    void feedSpan(GazeSession &session, double from, double to, bool front = true)
    {
        for (double t = from; t < to; t += 1.0 / kFps)
            feed(session, t, front);
    }
    // One press on the calibration screen for dwell k, eye and target frames between.
    void point(GazeSession &session, int k)
    {
        const double start = k * kDwell;
        feedSpan(session, start, start + 0.35, false); // the eye settles on the new target
        QVERIFY(session.openPoint(QPoint(100 * k, 50), true));
        feedSpan(session, start + 0.35, start + 1.3);
        QVERIFY(session.closePoint());
    }
};

// A fitted calibration from hand-made samples (eye offsets to front pixels).
CalibrationPoint handMadePoint()
{
    CalibrationPoint point;
    point.enabledX = point.enabledY = true;
    for (int k = 0; k < 9; ++k)
        point.samples.append({k, (k % 3) * 40 - 40, (k / 3) * 30 - 30, 200 + (k % 3) * 400, 100 + (k / 3) * 250});
    return point;
}

} // namespace

class TestGazeSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nineCalibrationPointsThenGaze();
    void abandonedCalibrationLeavesEverythingAsItWas();
    void unfittableCalibrationKeepsTheMappingInUse();
    void calibrationEndedBeforeTheReferenceSavesNothing();
    void blinkDuringAPoint();
    void storedCalibrationOfEarlierCodeMapsTheSame();
    void resultsPublishedWithTheFrames();
    void recordedResults_data();
    void recordedResults();
    void liveFramesFromASourceThread();
    void typedModelGivesGaze();
    void frontCameraExposureFollowsTheCalibration();

private:
    QTemporaryDir *m_dir = nullptr;
    QString m_previous;
    CalibrationLibrary *m_library = nullptr;
};

void TestGazeSession::initTestCase()
{
    registerQueuedTypes();
}

void TestGazeSession::init()
{
    m_previous = QDir::currentPath();
    m_dir = new QTemporaryDir;
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_library = new CalibrationLibrary;
    QVERIFY(m_library->open());
}

void TestGazeSession::cleanup()
{
    delete m_library;
    m_library = nullptr;
    QDir::setCurrent(m_previous);
    delete m_dir;
    m_dir = nullptr;
}

void TestGazeSession::nineCalibrationPointsThenGaze()
{
    GazeSession session(m_library);
    Rig rig;
    QSignalSpy states(&session, &GazeSession::stateChanged);
    QSignalSpy reference(&session, &GazeSession::referenceCaptured);
    QSignalSpy finished(&session, &GazeSession::calibrationFinished);
    QSignalSpy gazes(&session, &GazeSession::gazeResult);
    rig.feed(session, 0.0);
    QVERIFY(session.hasEye());
    QCOMPARE(session.state(), 0);
    QCOMPARE(gazes.count(), 0); // no gaze before a calibration

    session.startCalibration();
    QCOMPARE(session.state(), int(GazeSession::STARTING));
    // A press before the reference picture does nothing.
    QVERIFY(!session.openPoint(QPoint(1, 1), true));
    rig.feed(session, 0.0, false);
    QCOMPARE(reference.count(), 1);
    QCOMPARE(session.state(), int(GazeSession::TARGET_SEARCH));
    QCOMPARE(session.record().frame.size(), cv::Size(250, 250));
    QCOMPARE(session.record().name, QStringLiteral("Nameless"));
    QVERIFY(!session.record().id.isEmpty());

    for (int k = 0; k < 9; ++k) {
        rig.point(session, k);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(session.pointCount(), 9);
    QCOMPARE(session.model()->points().size(), 9);

    QString message;
    QVERIFY(session.finishCalibration(&message));
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    QVERIFY(session.model()->isFitted());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(2).toString(), session.record().id);

    // The states, in order: starting, looking for targets, then each point
    // sampling (9) and sampling with gaze (11), then gaze output.
    QVector<int> expected{GazeSession::STARTING, GazeSession::TARGET_SEARCH};
    for (int k = 0; k < 9; ++k)
        expected << (GazeSession::SAMPLING | GazeSession::TARGET_SEARCH)
                 << (GazeSession::SAMPLING | GazeSession::GAZE_OUTPUT | GazeSession::TARGET_SEARCH);
    expected << GazeSession::GAZE_OUTPUT;
    QVector<int> seen;
    for (const QList<QVariant> &change : states)
        seen << change.first().toInt();
    QCOMPARE(seen, expected);

    // Stored with its pictures and samples.
    const QVector<CalibrationLibrary::Entry> entries = m_library->list(true);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().key, session.record().id);
    QCOMPARE(entries.first().record.frame.size(), cv::Size(250, 250));
    QVERIFY(entries.first().record.sampleCount > 9 * 20);

    // Free viewing: the gaze follows the target. One polynomial per
    // direction cannot follow the rig's eye to 1% (see the model floor of
    // the calibration benchmark): 3% of the width is what these models reach.
    gazes.clear();
    int open = 0, within = 0, within1 = 0;
    for (double t = 9 * kDwell + 0.3; t < 19.0; t += 1.0 / kFps) {
        rig.feed(session, t, false);
        const SyntheticRig::State truth = rig.rig.stateAt(t);
        QVERIFY(session.hasGaze());
        QCOMPARE(session.lastGazeTime(), stampAt(t));
        if (truth.openness < 0.999)
            continue;
        const QPoint gaze = session.lastGaze();
        const double error = std::hypot(gaze.x() - truth.target.x, gaze.y() - truth.target.y);
        ++open;
        within += error <= 0.03 * 1280;
        within1 += error <= 0.01 * 1280;
    }
    qInfo("gaze after calibration: %d open-eye frames, %.1f%% within 3%% of the width, %.1f%% within 1%%", open,
          100.0 * within / open, 100.0 * within1 / open);
    QVERIFY(open > 100);
    QVERIFY2(within >= 0.95 * open, "gaze points off the truth");
    QVERIFY(gazes.count() >= open);
}

void TestGazeSession::abandonedCalibrationLeavesEverythingAsItWas()
{
    GazeSession session(m_library);
    Rig rig;
    session.model()->addPoint(handMadePoint());
    QVERIFY(session.model()->isFitted()); // fitted when the point came in
    const QPointF mapped = session.model()->map(10, 5);
    const int pointsBefore = session.model()->points().size();

    session.startCalibration();
    rig.feed(session, 0.0, false);
    QCOMPARE(session.state(), int(GazeSession::TARGET_SEARCH));
    rig.point(session, 0);
    QSignalSpy finished(&session, &GazeSession::calibrationFinished);
    session.abandonCalibration();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(finished.first().at(1).toString().isEmpty());
    QVERIFY(!session.isCalibrating());
    QCOMPARE(session.state(), 0); // as before the calibration
    QCOMPARE(session.model()->map(10, 5), mapped);
    QCOMPARE(session.model()->points().size(), pointsBefore);
    QVERIFY(m_library->list(false).isEmpty());
    // Presses after it do nothing.
    QVERIFY(!session.openPoint(QPoint(), true));
    QVERIFY(!session.closePoint());
}

void TestGazeSession::unfittableCalibrationKeepsTheMappingInUse()
{
    GazeSession session(m_library);
    Rig rig;
    session.model()->addPoint(handMadePoint());
    QVERIFY(session.model()->isFitted());
    const QPointF mapped = session.model()->map(10, 5);

    // One press on an unarmed screen with no target seen: too few samples.
    session.startCalibration();
    rig.feed(session, 0.0, false);
    QVERIFY(session.openPoint(QPoint(), false));
    QVERIFY(session.closePoint());
    CalibrationPoint lonely;
    lonely.enabledX = lonely.enabledY = true;
    lonely.samples.append({0, 1, 1, 5, 5});
    session.model()->addPoint(lonely);
    QString message;
    QVERIFY(!session.finishCalibration(&message));
    QVERIFY2(message.contains(QStringLiteral("could not be fitted")), qPrintable(message));
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    QVERIFY(session.model()->isFitted());
    QCOMPARE(session.model()->map(10, 5), mapped);
    QVERIFY(m_library->list(false).isEmpty());
    // The gaze keeps coming from the calibration in use.
    rig.feed(session, 14.0, false);
    QVERIFY(session.hasGaze());
    const Visage_::Eye eye = session.lastEye();
    QCOMPARE(session.lastGaze(), session.model()->map(eye.centreX, eye.centreY).toPoint());
}

void TestGazeSession::calibrationEndedBeforeTheReferenceSavesNothing()
{
    GazeSession session(m_library);
    session.startCalibration();
    QCOMPARE(session.state(), int(GazeSession::STARTING));
    QString message;
    QVERIFY(!session.finishCalibration(&message));
    QVERIFY(message.startsWith(QStringLiteral("Sorry, something went wrong")));
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    QVERIFY(!session.model()->isFitted()); // never maps: no gaze point
    QVERIFY(m_library->list(false).isEmpty());
}

void TestGazeSession::blinkDuringAPoint()
{
    GazeSession session(m_library);
    Rig rig;
    session.startCalibration();
    rig.feed(session, 0.0, false);
    QSignalSpy pupils(&session, &GazeSession::pupilResult);
    for (int k = 0; k < 9; ++k) {
        if (k != 4) {
            rig.point(session, k);
            continue;
        }
        // The fifth point: the eye closes for a quarter of a second in the middle.
        const double start = k * kDwell;
        rig.feedSpan(session, start, start + 0.35, false);
        QVERIFY(session.openPoint(QPoint(), true));
        for (double t = start + 0.35; t < start + 1.3; t += 1.0 / kFps) {
            const bool closing = t > start + 0.7 && t < start + 0.95;
            rig.feed(session, t, true, closing ? 0.0 : -1);
        }
        QVERIFY(session.closePoint());
    }
    bool sawClosed = false;
    for (const QList<QVariant> &result : pupils)
        sawClosed = sawClosed || result.first().value<GazeSession::EyeResult>().eye.closed;
    QVERIFY(sawClosed);
    QVERIFY(session.finishCalibration());
    // The point with the blink maps where its target is, like the others.
    const cv::Point2d target = SyntheticRig::calibrationPosition(4, cv::Size(1280, 720));
    const cv::Point2d pupil = rig.rig.pupilFor(target);
    const QPointF gaze = session.model()->map(pupil.x, pupil.y);
    QVERIFY2(std::hypot(gaze.x() - target.x, gaze.y() - target.y) < 0.03 * 1280,
             qPrintable(QStringLiteral("%1, %2 for %3, %4").arg(gaze.x()).arg(gaze.y()).arg(target.x).arg(target.y)));
}

void TestGazeSession::storedCalibrationOfEarlierCodeMapsTheSame()
{
    // A calibration written by the program before the session existed: its
    // store text, its samples and reference files, and the gaze that program
    // mapped for a few pupil positions.
    const QString fixture = QStringLiteral(SRCDIR "/fixtures/stored-calibration");
    QFile text(fixture + QStringLiteral("/record.txt"));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QString value = QString::fromUtf8(text.readAll()).trimmed();
    const CalibrationRecord record(value);
    QVERIFY(!record.id.isEmpty());
    QVERIFY(QFile::copy(fixture + QStringLiteral("/samples.bin"), record.samplesPath));
    QVERIFY(QFile::copy(fixture + QStringLiteral("/reference.bin"), record.framePath));
    QVERIFY(m_library->store()->add(record.id, value));

    GazeSession session(m_library);
    QSignalSpy applied(&session, &GazeSession::calibrationApplied);
    QVERIFY(session.useStoredCalibration(record.id));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    QFile expected(fixture + QStringLiteral("/gaze.txt"));
    QVERIFY(expected.open(QIODevice::ReadOnly | QIODevice::Text));
    int rows = 0;
    while (!expected.atEnd()) {
        const QStringList fields = QString::fromUtf8(expected.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.size() != 4)
            continue;
        const QPointF gaze = session.model()->map(fields[0].toDouble(), fields[1].toDouble());
        QVERIFY(std::abs(gaze.x() - fields[2].toDouble()) < 1e-6);
        QVERIFY(std::abs(gaze.y() - fields[3].toDouble()) < 1e-6);
        ++rows;
    }
    QVERIFY(rows >= 5);
    // Through the library too, and a key file naming it.
    CalibrationRecord found;
    QVERIFY(m_library->find(record.id, &found, true));
    QCOMPARE(found.frame.size(), cv::Size(250, 250));
    QCOMPARE(int(found.samples.size()), record.sampleCount * 5);
}

void TestGazeSession::resultsPublishedWithTheFrames()
{
    GazeSession session(m_library);
    QVERIFY(session.eyeFrameData().empty());
    QVERIFY(session.frontFrameData().empty());
    Rig rig;
    rig.feed(session, 14.0, false);
    const Visage_::Eye eye = session.lastEye();
    const std::vector<Yx::frame_data> pairs = session.eyeFrameData();
    const std::vector<Yx::frame_data> expected{{5, eye.centreX}, {6, eye.centreY}, {4, eye.radius},
                                               {3, eye.closed ? 1 : 0}, {9, int(eye.openness * 100)}, {2, 2}};
    QVERIFY(pairs == expected);
    QVERIFY(session.frontFrameData().empty()); // no gaze yet

    // With a stored calibration in use, front frames carry the gaze.
    CalibrationRecord record;
    record.id = QStringLiteral("1700000000000");
    record.name = QStringLiteral("hand");
    record.refX = eye.centreX;
    record.refY = eye.centreY;
    record.samplesPath = CalibrationRecord::samplesPathFor(record.id);
    for (const CalibrationSample &sample : handMadePoint().samples)
        record.samples.insert(record.samples.end(),
                              {sample.time, sample.xEye, sample.yEye, sample.xScreen, sample.yScreen});
    record.sampleCount = int(record.samples.size() / 5);
    QVERIFY(m_library->store()->add(record.id, record.toText(false, true)));
    QVERIFY(!session.useStoredCalibration(QStringLiteral("1234")));
    QVERIFY(session.useStoredCalibration(record.id));
    rig.feed(session, 14.0, false);
    QVERIFY(session.hasGaze());
    const QPoint gaze = session.lastGaze();
    const std::vector<Yx::frame_data> front{{5, gaze.x()}, {6, gaze.y()}, {3, session.lastEye().closed ? 1 : 0}, {2, 3},
                                             {10, 0}};
    QVERIFY(session.frontFrameData() == front);
}

void TestGazeSession::recordedResults_data()
{
    QTest::addColumn<QVector<int>>("pairs"); // kind, value, kind, value, ...
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("openness");
    QTest::newRow("eye") << QVector<int>{5, 10, 6, 20, 4, 7, 3, 0, 9, 80, 2, 2} << true << 2 << false << QPoint(10, 20)
                         << 80;
    QTest::newRow("gaze, closed") << QVector<int>{5, 600, 6, 300, 3, 1, 2, 3} << true << 3 << true << QPoint(600, 300)
                                  << 100;
    QTest::newRow("no kind") << QVector<int>{5, 1, 6, 2} << false << 0 << false << QPoint() << 0;
    QTest::newRow("kind 0") << QVector<int>{2, 0, 5, 1} << false << 0 << false << QPoint() << 0;
    QTest::newRow("unknown kinds ignored") << QVector<int>{7, 9, 2, 1, 11, 4} << true << 1 << false << QPoint(0, 0)
                                           << 100;
}

void TestGazeSession::recordedResults()
{
    QFETCH(QVector<int>, pairs);
    QFETCH(bool, drawn);
    std::vector<Yx::frame_data> data;
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        data.push_back({pairs[i], pairs[i + 1]});
    const auto mark = GazeSession::recordedResults(data);
    QCOMPARE(mark.has_value(), drawn);
    if (!drawn)
        return;
    QTEST(mark->kind, "kind");
    QTEST(mark->closed, "closed");
    QTEST(QPoint(mark->x, mark->y), "at");
    QTEST(mark->openness, "openness");
}

namespace {

// A camera on a thread of its own, emitting the pictures it is given.
class ThreadedSource : public Yx::FramePublisher
{
    Q_OBJECT
public:
    ThreadedSource()
    {
        moveToThread(&m_thread);
        m_thread.start();
    }
    ~ThreadedSource() override
    {
        m_thread.quit();
        m_thread.wait();
    }
    void emitFrom(const cv::Mat &picture, Yx::time_stamp time)
    {
        QMetaObject::invokeMethod(this, [this, picture, time] {
            emittedOn = QThread::currentThread();
            emit onFrame(Yx::Frame{picture, time, {}});
        });
    }
    qint32 play() override { return 0; }
    qint32 pause() override { return 0; }
    qint32 stop() override { return 0; }
    qint32 state() override { return 3; }
    double frameRate() override { return kFps; }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }

    QThread m_thread;
    std::atomic<QThread *> emittedOn{nullptr};
};

} // namespace

void TestGazeSession::liveFramesFromASourceThread()
{
    GazeSession session(m_library);
    GazeSources feed(&session);
    Rig rig;
    auto eye = QSharedPointer<ThreadedSource>::create();
    feed.setSource(GazeSources::EYE, eye);
    QCOMPARE(feed.source(GazeSources::EYE), eye.staticCast<Yx::FramePublisher>());
    QSignalSpy pupils(&session, &GazeSession::pupilResult);
    QSignalSpy published(eye.data(), &Yx::FramePublisher::onFrameData);
    std::atomic<QThread *> workerThread{nullptr};
    connect(&session, &GazeSession::eyeResultReady, this,
            [&](GazeSession::EyeResult) { workerThread = QThread::currentThread(); }, Qt::DirectConnection);

    const SyntheticRig::State state = rig.rig.stateAt(14.0);
    const cv::Mat picture = rig.rig.renderEye(state, 1);
    eye->emitFrom(picture, stampAt(14.0));
    QVERIFY(pupils.wait(5000));
    // The search ran on the worker and the result came back to the session's thread.
    QVERIFY(workerThread.load() && workerThread.load() != QThread::currentThread());
    QVERIFY(workerThread.load() != eye->emittedOn.load());
    QCOMPARE(pupils.first().first().value<GazeSession::EyeResult>().time, stampAt(14.0));
    // The next frame carries the results out on the source.
    eye->emitFrom(picture, stampAt(14.1));
    QTRY_VERIFY(!published.isEmpty());
    QTRY_COMPARE(pupils.count(), 2);
    const auto pairs = published.last().at(1).value<std::vector<Yx::frame_data>>();
    QCOMPARE(pairs.back(), Yx::frame_data(2, 2));

    // A source holds one role: given the front role, it leaves the eye role.
    feed.setSource(GazeSources::FRONT, eye);
    QVERIFY(!feed.source(GazeSources::EYE));
    feed.forget(eye.data());
    QVERIFY(!feed.source(GazeSources::FRONT));
    pupils.clear();
    eye->emitFrom(picture, stampAt(14.2));
    QTest::qWait(200);
    QCOMPARE(pupils.count(), 0);
}

void TestGazeSession::typedModelGivesGaze()
{
    GazeSession session(m_library);
    Rig rig;
    rig.feed(session, 14.0, false);
    QVERIFY(!session.hasGaze());
    // Typed in the calibration panel's grid: gaze from now on.
    session.model()->setXCoefficient(0, 0, 640);
    session.model()->setYCoefficient(0, 0, 360);
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    rig.feed(session, 14.0, false);
    QVERIFY(session.hasGaze());
    QCOMPARE(session.lastGaze(), QPoint(640, 360));
}

void TestGazeSession::frontCameraExposureFollowsTheCalibration()
{
    // A front camera (a virtual one) is set to automatic exposure when it
    // takes the role, to -6 while a calibration runs, and back after.
    auto backend = std::make_shared<Yx::Capture::VirtualBackend>();
    Yx::Capture::VirtualCameraSpec spec;
    spec.name = QStringLiteral("FHD Camera");
    spec.source = QStringLiteral("colour");
    spec.colour = true;
    const QString path = backend->plug(spec);
    auto camera = QSharedPointer<Yx::Device>::create(Yx::Capture::Backends({backend}),
                                                     Yx::Capture::Moniker{QStringLiteral("virtual"), path, {}}, false);
    const auto exposure = camera->cameraControl(4);
    QVERIFY(exposure && exposure->available());
    QVERIFY(exposure->setValue(-3) == 0);
    QCOMPARE(exposure->flags(), int(Yx::Capture::FlagsManual));

    GazeSession session(m_library);
    GazeSources feed(&session);
    feed.setSource(GazeSources::FRONT, camera);
    exposure->refresh();
    QCOMPARE(exposure->flags(), int(Yx::Capture::FlagsAuto));
    session.startCalibration();
    exposure->refresh();
    QCOMPARE(exposure->flags(), int(Yx::Capture::FlagsManual));
    QCOMPARE(exposure->value(), GazeSources::calibrationExposure);
    session.abandonCalibration();
    exposure->refresh();
    QCOMPARE(exposure->flags(), int(Yx::Capture::FlagsAuto));
}

QTEST_GUILESS_MAIN(TestGazeSession)
#include "tst_gazesession.moc"
