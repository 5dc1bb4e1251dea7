// irisel-gaze on recordings made through the recorder's own queue: a guided
// calibration, its validation and free viewing filmed on both synthetic rigs
// while a live gaze session calibrated on the same frames; the program finds
// every dwell and measures what the live session measured. A recording
// without any calibration, and one whose front movie ends early.
#include "gaze/calibrationlibrary.h"
#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "synthetic/recordedpair.h"
#include "synthetic/syntheticrig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <functional>
#include <memory>

// Lets the rig kind be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(SyntheticRig::Kind)

namespace {

// Every stamp is this offset plus the frame's time in microseconds. The CSV checks recompute front
// times from the same offset.
constexpr qint64 kStart = 1700000000000000; // microseconds
constexpr double kEyeFps = 30;
// step records a front frame on every second eye frame, which gives 30 / 2 = 15 per second.
constexpr double kFrontFps = 15;
// At 30 fps this is six eye frames that still look at the previous target.
constexpr double kLatency = 0.2; // seconds from a target's appearance to the eye on it

// exitCode stays -1 on a crash or a timeout. err holds the program's stderr, or a fixed message
// when it timed out.
struct Run
{
    int exitCode = -1;
    QByteArray err;
};

// Runs the program with folder as its working directory, so the relative movie and output names in
// arguments resolve there. The wait is capped at 240 s.
Run runGaze(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(GAZE_PROGRAM), arguments);
    Run run;
    // On a timeout the process is killed and reaped, so it cannot outlive the test.
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish";
        return run;
    }
    // An exit code from a crashed process has no meaning, so -1 is reported instead.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError();
    return run;
}

// Converts seconds to rounded microseconds. For example, eye frame 3 is at 0.1 s, which gives
// kStart + 100000.
Yx::time_stamp stampAt(double seconds)
{
    return Yx::time_stamp(kStart + std::llround(seconds * 1e6));
}

// Splits each trimmed line on commas with no quoting. Empty fields are kept, so "a,,b" gives three
// fields, and the empty-column checks rely on that. A missing file gives no rows.
QList<QStringList> readCsv(const QString &path)
{
    QFile file(path);
    QList<QStringList> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    while (!file.atEnd())
        rows << QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char(','));
    return rows;
}

// A missing file, or text that is not a JSON object, gives an empty object, so the later lookups
// find nothing.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestGazeProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void guidedSessionAfterwards_data();
    void guidedSessionAfterwards();
    void noCalibration();
    void frontEndsEarly();
};

// Runs once before any test builds a GazeSession. The spy's stored argument is later read back as
// CalibrationAccuracy.
void TestGazeProgram::initTestCase()
{
    registerQueuedTypes();
}

void TestGazeProgram::guidedSessionAfterwards_data()
{
    QTest::addColumn<SyntheticRig::Kind>("kind");
    QTest::newRow("simple rig") << SyntheticRig::SIMPLE;
    QTest::newRow("physical rig") << SyntheticRig::PHYSICAL;
}

// A live session runs a guided calibration on rendered frames while both movies record them
// together with the session's frame data. The program then processes the recordings, and its
// accuracy must match the live one within 0.2 points.
void TestGazeProgram::guidedSessionAfterwards()
{
    QFETCH(SyntheticRig::Kind, kind);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The temporary folder is the working directory while the library and session run. The guard
    // restores the old one on every exit, including the early return of a failed QVERIFY.
    QVERIFY(QDir::setCurrent(dir.path()));
    auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    SyntheticRig::Params params;
    params.kind = kind;
    params.seed = 5;
    const SyntheticRig rig(params);
    CalibrationLibrary library;
    QVERIFY(library.open());
    GazeSession session(&library);
    session.setFrontFieldOfView(rig.frontFieldOfView());
    // Counts validationFinished; exactly one emission is expected once guidance ends.
    QSignalSpy validated(&session, &GazeSession::validationFinished);

    // The calibration screen shows what the session asks for; the eye
    // follows each new target after a short latency.
    cv::Point2d shown(0.5, 0.5), looked(0.5, 0.5);
    // With shownAt at -10, now - shownAt is already past the latency at the start, so the eye
    // looks at shown.
    double now = 0, shownAt = -10;
    // On each new target, the old one becomes looked and the time is noted. step keeps the eye on
    // looked for kLatency after that.
    connect(&session, &GazeSession::guidedTarget, this, [&](int, int, QPointF position, bool) {
        looked = shown;
        shown = cv::Point2d(position.x(), position.y());
        shownAt = now;
    });
    RecordedMovie eye(dir.filePath(QStringLiteral("eye")), kEyeFps, params.eyeSize);
    RecordedMovie front(dir.filePath(QStringLiteral("front")), kFrontFps, params.frontSize);
    QVERIFY(eye.ok() && front.ok());
    int frame = 0;
    // Each call makes one eye frame at 30 fps. The session processes the frame before its
    // eyeFrameData is written, so the movie holds the session's data for that frame. Every second
    // frame also makes a front frame, which the session sees only while its state has
    // TARGET_SEARCH. With screenAt, shown and looked both follow the function, so no latency
    // applies.
    const auto step = [&](const std::function<cv::Point2d(double)> &screenAt) {
        now = frame / kEyeFps;
        if (screenAt)
            shown = looked = screenAt(now);
        // For example, with a target shown at 2.0 s, the frames at 2.0, 2.033 ... 2.167 s still
        // look at the old target.
        const cv::Point2d eyeOn = now - shownAt < kLatency ? looked : shown;
        const cv::Mat eyePicture = rig.renderEye(rig.lookingAt(now, eyeOn), std::uint32_t(frame));
        session.processEyeFrame(eyePicture, stampAt(now));
        eye.add(eyePicture, stampAt(now), session.eyeFrameData());
        if (frame % 2 == 0) {
            // The front picture shows the current target at once, whatever the eye is doing.
            const cv::Mat frontPicture = rig.renderFront(rig.lookingAt(now, shown), std::uint32_t(frame));
            if (session.state() & GazeSession::TARGET_SEARCH)
                session.processFrontFrame(frontPicture, stampAt(now));
            front.add(frontPicture, stampAt(now), session.frontFrameData());
        }
        ++frame;
    };
    // Ten frames, a third of a second, come before startGuidedCalibration.
    for (int i = 0; i < 10; ++i)
        step({});
    QVERIFY(session.startGuidedCalibration());
    // Runs until guidance ends, capped at 60 s (1800 eye frames) so that a session which never
    // finishes cannot loop forever.
    while (session.guidedPhase() != GazeSession::NOT_GUIDED && now < 60)
        step({});
    QCOMPARE(validated.count(), 1);
    // The first argument of the only emission.
    const CalibrationAccuracy live = validated.first().first().value<CalibrationAccuracy>();
    QVERIFY(live.isValid());
    // Free viewing: the target glides around the screen and the eye follows.
    const double freeFrom = now;
    for (int i = 0; i < int(3 * kEyeFps); ++i)
        step([&](double t) {
            const double a = (t - freeFrom) * 1.3;
            return cv::Point2d(0.5 + 0.3 * std::cos(a), 0.5 + 0.25 * std::sin(a));
        });
    // The movies are closed before the program reads them.
    eye.finish();
    front.finish();

    // Sixteen calibration points are requested. The test never makes out/, so the program must
    // create it to exit with 0.
    const Run run = runGaze({QStringLiteral("eye.avi"), QStringLiteral("front.avi"), QStringLiteral("-o"),
                             QStringLiteral("out/gaze.csv"), QStringLiteral("--calibration-points"),
                             QStringLiteral("16"), QStringLiteral("--fixations"), QStringLiteral("out/fixations.csv"),
                             QStringLiteral("--overlay"), QStringLiteral("out/overlay.avi"), QStringLiteral("--heatmap"),
                             QStringLiteral("out/heat.png")},
                            dir.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());

    // Every dwell found: 16 calibration points and 8 validation targets, and
    // the validation measured as the live session measured it.
    const QJsonObject summary = readJson(dir.filePath(QStringLiteral("out/gaze.accuracy.json")));
    const QJsonArray calibrations = summary.value(QStringLiteral("calibrations")).toArray();
    QCOMPARE(calibrations.size(), 1);
    const QJsonObject c = calibrations.first().toObject();
    QCOMPARE(c.value(QStringLiteral("points")).toInt(), 16);
    const QJsonArray dwells = c.value(QStringLiteral("dwells")).toArray();
    // 16 calibration dwells followed by 8 validation dwells; only the last eight carry validation.
    QCOMPARE(dwells.size(), 24);
    for (int i = 0; i < dwells.size(); ++i)
        QCOMPARE(dwells[i].toObject().value(QStringLiteral("validation")).toBool(), i >= 16);
    // The targets measured are those the live session could measure (a
    // target whose eye frames are all not seen measures nothing, live or not).
    QCOMPARE(c.value(QStringLiteral("validation_targets")).toArray().size(), live.measured);
    QCOMPARE(c.value(QStringLiteral("validation")).toString(), QStringLiteral("validation targets"));
    QVERIFY(c.value(QStringLiteral("model")).toString().startsWith(QStringLiteral("Automatic (2-D)")));
    const double medianPct = c.value(QStringLiteral("accuracy_median_pct")).toDouble();
    const double maxPct = c.value(QStringLiteral("accuracy_max_pct")).toDouble();
    qInfo("%s: live %d of %d targets measured", QTest::currentDataTag(), live.measured, live.shown);
    qInfo("%s: live accuracy %.3f%% median, %.3f%% largest; afterwards %.3f%%, %.3f%%; precision %.2f px live, %.2f px",
          QTest::currentDataTag(), live.medianPct, live.maxPct, medianPct, maxPct, live.precisionPx,
          c.value(QStringLiteral("precision_px")).toDouble());
    // Both the median and the largest accuracy must lie within 0.2 percentage points of the live
    // values.
    QVERIFY2(std::abs(medianPct - live.medianPct) <= 0.2, run.err.constData());
    QVERIFY2(std::abs(maxPct - live.maxPct) <= 0.2, run.err.constData());

    // One row per eye frame, times increasing, each paired front frame
    // within one front period.
    const QList<QStringList> rows = readCsv(dir.filePath(QStringLiteral("out/gaze.csv")));
    // A header row plus one row per eye frame.
    QCOMPARE(rows.size(), eye.frames() + 1);
    QCOMPARE(rows.first().first(), QStringLiteral("eye_frame"));
    qint64 last = 0;
    int withGaze = 0;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        QCOMPARE(row.size(), 13);
        QCOMPARE(row[0].toInt(), i - 1);
        const qint64 t = row[1].toLongLong();
        QVERIFY(t > last);
        last = t;
        QVERIFY2(!row[2].isEmpty(), qPrintable(QStringLiteral("eye frame %1 has no front frame").arg(i - 1)));
        // Column 2 is a front frame index n. Front frame n was recorded at eye frame 2n, at 2n/30
        // s, so n = 5 gives kStart + 333333. It must lie within 66667 µs of the eye time.
        const qint64 frontTime = kStart + std::llround(row[2].toInt() * 2 * 1e6 / kEyeFps);
        QVERIFY(std::llabs(frontTime - t) <= std::llround(1e6 / kFrontFps));
        // Column 3 is empty when the frame has no gaze.
        withGaze += row[3].isEmpty() ? 0 : 1;
    }
    // More than 80% of the frames must have gaze; with 1234 frames, for example, that means more
    // than 987.
    QVERIFY(withGaze > eye.frames() * 8 / 10);

    // The extras: fixations (the dwells are fixations), the overlay with
    // every front frame, the heat map at the front's size.
    const QList<QStringList> fixations = readCsv(dir.filePath(QStringLiteral("out/fixations.csv")));
    QCOMPARE(fixations.first().join(QLatin1Char(',')), QStringLiteral("start_us,end_us,duration_ms,gaze_x,gaze_y,"
                                                                      "dispersion_px,dispersion_pct,samples"));
    // More than 24 rows means at least 24 fixations after the header, one for each dwell.
    QVERIFY2(fixations.size() > 24, qPrintable(QString::number(fixations.size())));
    cv::VideoCapture overlay(dir.filePath(QStringLiteral("out/overlay.avi")).toStdString());
    QVERIFY(overlay.isOpened());
    // The overlay has exactly as many frames as the front movie.
    QCOMPARE(int(overlay.get(cv::CAP_PROP_FRAME_COUNT)), front.frames());
    const cv::Mat heat = cv::imread(dir.filePath(QStringLiteral("out/heat.png")).toStdString());
    QCOMPARE(heat.cols, params.frontSize.width);
    QCOMPARE(heat.rows, params.frontSize.height);
}

// The target drifts 0.2 per second across and 0.1 per second down for 3 s and never dwells. The
// program must exit with 2, write nothing, and leave only the movies and their side files.
void TestGazeProgram::noCalibration()
{
    // The target never stays put: no calibration; and a results file that
    // exists is never replaced without --overwrite.
    QTemporaryDir dir;
    SyntheticRig::Params params;
    const SyntheticRig rig(params);
    {
        RecordedMovie eye(dir.filePath(QStringLiteral("eye")), kEyeFps, params.eyeSize);
        RecordedMovie front(dir.filePath(QStringLiteral("front")), kFrontFps, params.frontSize);
        QVERIFY(eye.ok() && front.ok());
        for (int frame = 0; frame < 90; ++frame) {
            const double t = frame / kEyeFps;
            const cv::Point2d screen(0.2 + 0.2 * t, 0.3 + 0.1 * t);
            // Empty frame data, since no live session ran.
            eye.add(rig.renderEye(rig.lookingAt(t, screen), std::uint32_t(frame)), stampAt(t), {});
            if (frame % 2 == 0)
                front.add(rig.renderFront(rig.lookingAt(t, screen), std::uint32_t(frame)), stampAt(t), {});
        }
        eye.finish();
        front.finish();
    }
    const QStringList arguments{QStringLiteral("eye.avi"), QStringLiteral("front.avi"), QStringLiteral("-o"),
                                QStringLiteral("gaze.csv"), QStringLiteral("--fixations"),
                                QStringLiteral("fixations.csv")};
    Run run = runGaze(arguments, dir.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("No calibration was found"), run.err.constData());
    QVERIFY(run.err.contains("Nothing written"));
    for (const char *name : {"gaze.csv", "gaze.accuracy.json", "fixations.csv"})
        QVERIFY2(!QFile::exists(dir.filePath(QString::fromLatin1(name))), name);
    // Hidden is included so that dot-files count too; exactly four files must remain.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 4); // the two movies and side files

    // A gaze.csv that already exists must make the run refuse with 2 and keep its text unchanged.
    QFile earlier(dir.filePath(QStringLiteral("gaze.csv")));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier\n");
    earlier.close();
    run = runGaze(arguments, dir.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("already exists"), run.err.constData());
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier\n"));
}

void TestGazeProgram::frontEndsEarly()
{
    // The rig's own nine calibration dwells (1.5 s each), with the front
    // movie stopping a second before the eye movie: the calibration is
    // measured by leave-one-point-out, and the eye frames after the front's
    // end have no front frame.
    QTemporaryDir dir;
    SyntheticRig::Params params;
    params.seed = 2;
    const SyntheticRig rig(params);
    const double seconds = 15.5, frontSeconds = 14.5;
    int eyeFrames = 0;
    // recordRigPair writes both movies, ending the front one at 14.5 s, and reports how many eye
    // frames it wrote.
    QVERIFY(recordRigPair(dir.path(), rig, seconds, kEyeFps, kFrontFps, frontSeconds, kStart, &eyeFrames));
    const Run run = runGaze({QStringLiteral("eye.avi"), QStringLiteral("front.avi"), QStringLiteral("-o"),
                             QStringLiteral("gaze.csv")},
                            dir.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The program's stderr names the measure it used.
    QVERIFY2(run.err.contains("leave-one-point-out"), run.err.constData());
    const QJsonObject c =
        readJson(dir.filePath(QStringLiteral("gaze.accuracy.json"))).value(QStringLiteral("calibrations")).toArray().first().toObject();
    QCOMPARE(c.value(QStringLiteral("points")).toInt(), 9);
    const QList<QStringList> rows = readCsv(dir.filePath(QStringLiteral("gaze.csv")));
    QCOMPARE(rows.size(), eyeFrames + 1);
    // The last front frame is number ceil(14.5 * 15) - 1 = 217, at 217/15 s, which is about
    // 14466667 µs after kStart.
    const qint64 frontEnd = kStart + std::llround((std::ceil(frontSeconds * kFrontFps) - 1) * 1e6 / kFrontFps);
    for (int i = 1; i < rows.size(); ++i) {
        const qint64 t = rows[i][1].toLongLong();
        // Eye frames more than one front period (66667 µs) past that frame must have an empty
        // column 2, and all earlier ones must have a front frame.
        const bool afterFront = t > frontEnd + std::llround(1e6 / kFrontFps);
        QVERIFY2(rows[i][2].isEmpty() == afterFront, qPrintable(rows[i].join(QLatin1Char(','))));
    }
}

QTEST_GUILESS_MAIN(TestGazeProgram)
#include "tst_gazeprogram.moc"
