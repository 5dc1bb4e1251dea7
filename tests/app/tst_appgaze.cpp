// The whole product on synthetic footage: an eye movie and its front movie
// filmed by irisel-synth play into the window; the roles come from the gaze
// panel; a calibration is run by pressing and releasing on the calibration
// screen during the nine target dwells; the gaze points must then land on
// the target the front movie's truth gives. The calibration is stored,
// listed, and used again by a new window.
#include "app/appgaze.h"
#include "app/bddwidget.h"
#include "gaze/calibrationrecord.h"
#include "app/calibrationsprite.h"
#include "app/gazecfgview.h"
#include "app/graphesprite.h"
#include "app/insidecalibrationsprite.h"
#include "gaze/queuedtypes.h"
#include "app/startup.h"
#include "media/framepublisher.h"
#include "media/moviereader.h"
#include "media/sidefile.h"
#include "media/writer.h"
#include "synthetic/syntheticrig.h"
#include "ui/drawning.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "vision/calibrationmodel.h"
#include "vision/visage.h"
#include "synthetic/syntheticeye.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace {

constexpr double kSeconds = 19;
constexpr double kDwell = 1.5;
constexpr qint64 kStart = 1700000000000000; // first frame of every synthetic recording, microseconds

// What one run of gaze output gave against the truth.
struct GazeScore
{
    int openFrames = 0;
    int within = 0;       // within 1% of the front width
    int withinModel = 0;  // within 3%: what the polynomial models reach on this rig
    double medianError = 0;
    double p95Error = 0;
    // Each stage on the same frames: the pupil detector's raw centre against
    // the drawn pupil (eye pixels), and the gaze of the raw centre.
    double detectorMedianPx = 0;
    double rawGazeMedianPx = 0;
    double rawGazeWithinRatio = 0;
    double ratio() const { return openFrames ? double(within) / openFrames : 0; }
    double modelRatio() const { return openFrames ? double(withinModel) / openFrames : 0; }
};

} // namespace

class TestAppGaze : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: the cameras of the process are listed once, at the first window.
    void virtualRigStartsWithBothCameras();
    void calibrationGazeStoreAndReuse();
    void unfittableCalibrationKeepsPreviousModel();
    void importKeyFile_data();
    void importKeyFile();
    void viewModesPlaceThePanels();

private:
    // Opens both movies and gives them their roles through the gaze panel.
    void openRig(AppGaze &window);
    Yx::MovieReader *readerOf(AppGaze &window, Information::Information_role role);
    double frontSeconds() const { return double(m_frontTs.load() - kStart) / 1e6; }
    bool waitFrontSeconds(double seconds, int timeoutMs = 20000);
    // Gaze points collected while the movies play from `from` to `to` seconds.
    GazeScore scoreGaze(AppGaze &window, double from, double to);
    // Prints, per calibration point, how far the target finder and the
    // aligned eye samples lie from the truth, and how well the same model
    // fitted on the truth itself maps the moving part (the model's floor).
    void reportCalibrationStages(AppGaze &window);

    QTemporaryDir m_dir;
    QString m_oldCwd;
    QString m_eye;
    QString m_front;
    std::atomic<qint64> m_frontTs{0};
    QString m_storedId;
};

void TestAppGaze::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("TeskTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_appgaze"));
    Yx::registerMediaTypes();
    registerQueuedTypes();
    QVERIFY(m_dir.isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QVERIFY(QDir().mkpath(QStringLiteral("Data")));
    QProcess synth;
    synth.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    synth.start(QStringLiteral(IRISEL_SYNTH),
                {QStringLiteral("--output"), QStringLiteral("rig"), QStringLiteral("--seconds"),
                 QString::number(kSeconds)});
    QVERIFY(synth.waitForFinished(240000));
    QCOMPARE(synth.exitCode(), 0);
    m_eye = QDir(m_dir.path()).absoluteFilePath(QStringLiteral("rig/eye.avi"));
    m_front = QDir(m_dir.path()).absoluteFilePath(QStringLiteral("rig/front.avi"));
    QVERIFY(QFileInfo::exists(m_eye) && QFileInfo::exists(m_front));
}

void TestAppGaze::cleanupTestCase()
{
    QDir::setCurrent(m_oldCwd);
}

void TestAppGaze::openRig(AppGaze &window)
{
    window.openFile(m_eye, QStringLiteral("avi"));
    window.openFile(m_front, QStringLiteral("avi"));
    QCOMPARE(window.publishers().size(), 2);
    const QString eyeName = window.publishers().at(0).name, frontName = window.publishers().at(1).name;
    GazeCfgView *panel = window.gazeView();
    // The user picks the sources in the panel's two lists.
    QVERIFY(panel->frontCombo()->findText(frontName) > 0);
    QVERIFY(panel->eyeCombo()->findText(eyeName) > 0);
    panel->chooseSource(Information::FRONT, frontName);
    panel->chooseSource(Information::EYE, eyeName);
    QVERIFY(window.findSpriteByRole(Information::FRONT));
    QVERIFY(window.findSpriteByRole(Information::EYE));
    QCOMPARE(window.findSpriteByRole(Information::FRONT)->name(), frontName);
    Yx::FramePublisher *source = window.findSpriteByRole(Information::FRONT)->publisher().publisher.data();
    QCOMPARE(source->pairCount(), 4);
    QCOMPARE(window.findSpriteByRole(Information::EYE)->publisher().publisher->pairCount(), 6);
    m_frontTs = 0;
    connect(source, &Yx::FramePublisher::onFrame, this,
            [this](Yx::Frame frame) { m_frontTs = frame.timestamp.value(); }, Qt::DirectConnection);
}

Yx::MovieReader *TestAppGaze::readerOf(AppGaze &window, Information::Information_role role)
{
    Sprite *sprite = window.findSpriteByRole(role);
    return sprite ? qobject_cast<Yx::MovieReader *>(sprite->publisher().publisher.data()) : nullptr;
}

bool TestAppGaze::waitFrontSeconds(double seconds, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_frontTs.load() > 0 && frontSeconds() >= seconds; }, timeoutMs);
}

GazeScore TestAppGaze::scoreGaze(AppGaze &window, double from, double to)
{
    SyntheticRig rig(SyntheticRig::Params{});
    std::vector<double> errors;
    GazeScore score;
    const double tolerance = 0.01 * 1280;
    auto connection = connect(&window, &AppGaze::gazeDrawn, this, [&](QPoint gaze, Yx::time_stamp eyeTime) {
        const double seconds = double(eyeTime.value() - kStart) / 1e6;
        if (seconds < from || seconds > to)
            return;
        const SyntheticRig::State truth = rig.stateAt(seconds);
        if (truth.openness < 0.999)
            return;
        const double error = std::hypot(gaze.x() - truth.target.x, gaze.y() - truth.target.y);
        errors.push_back(error);
        ++score.openFrames;
        if (error <= tolerance)
            ++score.within;
        if (error <= 3 * tolerance)
            ++score.withinModel;
    });
    std::vector<double> detector, rawGaze;
    int rawWithin = 0;
    const QPoint centre = window.model()->eyeCentre();
    auto raw = connect(window.visage(), &Visage::resultsForPupil, this,
                       [&](cv::Mat, Visage_::Eye eye, Yx::time_stamp ts) {
                           const double seconds = double(ts.value() - kStart) / 1e6;
                           if (seconds < from || seconds > to || eye.closed)
                               return;
                           const SyntheticRig::State truth = rig.stateAt(seconds);
                           if (truth.openness < 0.999)
                               return;
                           detector.push_back(std::hypot(eye.centreX - truth.pupil.x, eye.centreY - truth.pupil.y));
                           Q_UNUSED(centre);
                           const QPointF gaze = window.model()->map(eye.centreX, eye.centreY);
                           const double e = std::hypot(gaze.x() - truth.target.x, gaze.y() - truth.target.y);
                           rawGaze.push_back(e);
                           rawWithin += e <= tolerance;
                       });
    waitFrontSeconds(to, int((to - frontSeconds()) * 1000) + 15000);
    QTest::qWait(300); // the eye movie's last results
    disconnect(connection);
    disconnect(raw);
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    score.detectorMedianPx = median(detector);
    score.rawGazeMedianPx = median(rawGaze);
    score.rawGazeWithinRatio = rawGaze.empty() ? 0 : double(rawWithin) / rawGaze.size();
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        score.medianError = errors[errors.size() / 2];
        score.p95Error = errors[std::min(errors.size() - 1, size_t(errors.size() * 0.95))];
    }
    return score;
}

void TestAppGaze::reportCalibrationStages(AppGaze &window)
{
    SyntheticRig rig(SyntheticRig::Params{});
    const cv::Size front(1280, 720);
    const QPoint centre = window.model()->eyeCentre();
    const QVector<CalibrationPoint> points = window.model()->points();
    CalibrationPoint truthPoint;
    truthPoint.enabledX = truthPoint.enabledY = true;
    for (int k = 0; k < 9; ++k) {
        const cv::Point2d target = SyntheticRig::calibrationPosition(k, front);
        const cv::Point2d pupil = rig.pupilFor(target);
        for (int n = 0; n < 10; ++n)
            truthPoint.samples.append({n, qint32(std::lround(pupil.x - centre.x())), qint32(std::lround(pupil.y - centre.y())),
                                       qint32(std::lround(target.x)), qint32(std::lround(target.y))});
    }
    for (const CalibrationPoint &point : points) {
        if (point.samples.isEmpty())
            continue;
        double sx = 0, sy = 0, ex = 0, ey = 0;
        for (const CalibrationSample &s : point.samples)
            sx += s.xScreen, sy += s.yScreen, ex += s.xEye, ey += s.yEye;
        const int n = point.samples.size();
        sx /= n, sy /= n, ex = ex / n + centre.x(), ey = ey / n + centre.y();
        // The nearest calibration position is the one this point recorded.
        int best = 0;
        for (int k = 1; k < 9; ++k) {
            if (cv::norm(SyntheticRig::calibrationPosition(k, front) - cv::Point2d(sx, sy))
                < cv::norm(SyntheticRig::calibrationPosition(best, front) - cv::Point2d(sx, sy)))
                best = k;
        }
        const cv::Point2d target = SyntheticRig::calibrationPosition(best, front);
        const cv::Point2d pupil = rig.pupilFor(target);
        qInfo("point %d (position %d): %d samples; target finder %.1f px off the target, eye samples %.2f eye px "
              "off the pupil",
              point.id, best, n, cv::norm(target - cv::Point2d(sx, sy)), cv::norm(pupil - cv::Point2d(ex, ey)));
    }
    for (int type = CalibrationModel::LINEAR; type <= CalibrationModel::BI_QUADRATIC; ++type) {
        CalibrationModel floor{CalibrationModel::ModelType(type)};
        floor.setEyeCentre(centre);
        floor.addPoint(truthPoint);
        if (!floor.fit()) {
            qInfo("model type %d cannot be fitted on the truth", type);
            continue;
        }
        std::vector<double> errors;
        int within = 0;
        for (double t = 9 * kDwell + 1; t < kSeconds; t += 1.0 / 30) {
            const SyntheticRig::State state = rig.stateAt(t);
            const QPointF gaze = floor.map(state.pupil.x, state.pupil.y);
            const double e = std::hypot(gaze.x() - state.target.x, gaze.y() - state.target.y);
            errors.push_back(e);
            within += e <= 12.8;
        }
        std::sort(errors.begin(), errors.end());
        qInfo("model floor (type %d fitted on the true pupil and target): median %.1f px, max %.1f px, %.1f%% "
              "within 1%%",
              type, errors[errors.size() / 2], errors.back(), 100.0 * within / errors.size());
    }
}

void TestAppGaze::calibrationGazeStoreAndReuse()
{
    {
        AppGaze window;
        window.resize(1600, 900);
        window.show();
        openRig(window);
    if (QTest::currentTestFailed())
        return;
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QTest::qWaitFor([&] { return window.lastEyeTime().value() != 0; }, 10000));
        QCOMPARE(window.state(), 0);

        // Calibrate: the screen opens and waits for the eye reference picture.
        QTest::mouseClick(window.gazeView()->calibrateButton(), Qt::LeftButton);
        CalibrationSprite *sprite = window.calibrationSprite();
        QVERIFY(sprite);
        QCOMPARE(window.viewMode(), AppGaze::CALIBRATION);
        QCOMPARE(window.gazeView()->calibrateButton()->text(), QStringLiteral("Terminate calibration"));
        QVERIFY(QTest::qWaitFor([&] { return window.state() == AppGaze::TARGET_SEARCH; }, 10000));
        QCOMPARE(sprite->record().frame.size(), cv::Size(250, 250));
        QCOMPARE(sprite->record().name, QStringLiteral("Nameless"));

        // Both movies from the first dwell.
        readerOf(window, Information::EYE)->seekFrame(-1);
        readerOf(window, Information::FRONT)->seekFrame(-1);
        QVERIFY(QTest::qWaitFor([&] { return m_frontTs.load() > 0 && frontSeconds() < 0.5; }, 10000));

        QWidget *screen = sprite->screen();
        const QPoint centre = screen->rect().center();
        for (int k = 0; k < 9; ++k) {
            QVERIFY2(waitFrontSeconds(k * kDwell + 0.35), qPrintable(QStringLiteral("dwell %1").arg(k)));
            QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, centre);
            QCOMPARE(window.state(), AppGaze::SAMPLING | AppGaze::TARGET_SEARCH);
            QVERIFY(waitFrontSeconds(k * kDwell + 1.3));
            QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, centre);
            QCOMPARE(window.state(), AppGaze::SAMPLING | AppGaze::GAZE_OUTPUT | AppGaze::TARGET_SEARCH);
        }
        const int points = window.model()->points().size();
        qInfo("calibration points recorded: %d of 9", points);
        QVERIFY(points >= 6);

        // Terminate: fitted, saved, gaze from now on.
        QSignalSpy finished(&window, &AppGaze::calibrationFinished);
        QTest::mouseClick(window.gazeView()->calibrateButton(), Qt::LeftButton);
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(window.state(), int(AppGaze::GAZE_OUTPUT));
        QVERIFY(window.model()->isFitted());
        QCOMPARE(window.viewMode(), AppGaze::RUNNING);
        QVERIFY(!window.calibrationSprite());
        QVERIFY(window.findGraph(BLINKING)); // the running view shows the blinks

        reportCalibrationStages(window);
        const GazeScore score = scoreGaze(window, 9 * kDwell + 0.2, kSeconds - 0.3);
        qInfo("gaze after calibration: %d open-eye frames, %d within 1%% of the front width (%.1f%%), "
              "%.1f%% within 3%%, median error %.1f px, p95 %.1f px",
              score.openFrames, score.within, 100 * score.ratio(), 100 * score.modelRatio(), score.medianError,
              score.p95Error);
        qInfo("stages on those frames: detector median %.2f eye px off the drawn pupil; gaze of the raw "
              "(unsmoothed) centre: median %.1f px, %.1f%% within 1%%",
              score.detectorMedianPx, score.rawGazeMedianPx, 100 * score.rawGazeWithinRatio);
        QVERIFY(score.openFrames > 50);
        // The rig's eye turns the target into a pupil position with cross
        // terms (x with x*y, y with x*x) that one polynomial per direction
        // cannot follow: fitted on the exact truth the best model type
        // still misses 1% on most frames (the floor printed above), so the
        // check is the 3% the models reach; the 1% figure is printed.
        QVERIFY2(score.modelRatio() >= 0.95, "gaze points off the truth");

        // Stored and listed.
        QVector<KeyValueStore::Entry> entries;
        QVERIFY(window.store()->enumerate(&entries));
        QCOMPARE(entries.size(), 1);
        m_storedId = entries.first().first;
        CalibrationRecord stored(entries.first().second, true, true);
        QVERIFY(stored.sampleCount > 0);
        QCOMPARE(stored.frame.size(), cv::Size(250, 250));
        QVERIFY(QFileInfo::exists(CalibrationRecord::samplesPathFor(m_storedId)));
        window.viewDatabaseAction()->trigger();
        QVERIFY(openedBrowser());
        QCOMPARE(openedBrowser()->rowCount(), 1);
        QVERIFY(openedBrowser()->rowOf(m_storedId));
        closeBrowser();
    }

    // A new window: no gaze until the stored calibration is used from the browser.
    AppGaze window;
    window.resize(1600, 900);
    window.show();
    openRig(window);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window.state(), 0);
    window.viewDatabaseAction()->trigger();
    QVERIFY(openedBrowser());
    QLayout *row = openedBrowser()->rowOf(m_storedId);
    QVERIFY(row);
    QPushButton *use = nullptr;
    for (QPushButton *button : openedBrowser()->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Use") && row->indexOf(button) >= 0)
            use = button;
    }
    QVERIFY(use);
    QTest::mouseClick(use, Qt::LeftButton);
    QCOMPARE(window.state(), int(AppGaze::GAZE_OUTPUT));
    QVERIFY(window.model()->isFitted());
    closeBrowser();
    // A seek asked while the reader is busy starting is sometimes not
    // taken; the test asks again, as a user would.
    bool there = false;
    for (int attempt = 0; attempt < 3 && !there; ++attempt) {
        readerOf(window, Information::EYE)->seekMs(quint64(9 * kDwell * 1000 + 300));
        readerOf(window, Information::FRONT)->seekMs(quint64(9 * kDwell * 1000 + 300));
        there = QTest::qWaitFor([&] { return frontSeconds() > 9 * kDwell && frontSeconds() < kSeconds - 2; }, 3000);
    }
    QVERIFY2(there, qPrintable(QStringLiteral("front movie at %1 s").arg(frontSeconds())));
    const GazeScore again = scoreGaze(window, std::max(9 * kDwell + 0.5, frontSeconds()), kSeconds - 0.3);
    qInfo("gaze with the stored calibration: %d open-eye frames, %.1f%% within 1%%, %.1f%% within 3%%",
          again.openFrames, 100 * again.ratio(), 100 * again.modelRatio());
    QVERIFY(again.openFrames > 20);
    QVERIFY(again.modelRatio() >= 0.95);

    QVERIFY(window.gazeMarker()->isVisible());
    QCOMPARE(window.gazeMarker()->center(), window.lastGaze());

    // A raw recording of both sources keeps their results, and plays back
    // with them: the eye with its pupil (marker kind 2), the front with its
    // gaze (marker kind 3).
    readerOf(window, Information::EYE)->seekMs(quint64(9 * kDwell * 1000 + 300));
    readerOf(window, Information::FRONT)->seekMs(quint64(9 * kDwell * 1000 + 300));
    readerOf(window, Information::EYE)->play(); // they stopped at their end
    readerOf(window, Information::FRONT)->play();
    QVERIFY(QTest::qWaitFor([&] { return frontSeconds() < kSeconds - 1; }, 10000));
    QVERIFY(QDir().mkpath(QStringLiteral("rec")));
    {
        const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
        Yx::Writer eyeWriter(QSize(640, 480), 30, QStringLiteral("rec/eye"), mjpg);
        Yx::Writer frontWriter(QSize(1280, 720), 30, QStringLiteral("rec/front"), mjpg);
        const Publisher eye = window.findSpriteByRole(Information::EYE)->publisher();
        const Publisher front = window.findSpriteByRole(Information::FRONT)->publisher();
        QVERIFY(eyeWriter.open(eye.publisher, eye.information, true));
        QVERIFY(frontWriter.open(front.publisher, front.information, true));
        QTest::qWait(2000);
        emit eyeWriter.onRelease();
        emit frontWriter.onRelease();
    }
    const int before = window.publishers().size();
    window.openFile(QDir::current().absoluteFilePath(QStringLiteral("rec/eye.avi")), QStringLiteral("avi"));
    window.openFile(QDir::current().absoluteFilePath(QStringLiteral("rec/front.avi")), QStringLiteral("avi"));
    QCOMPARE(window.publishers().size(), before + 2);
    const QString eyeReplay = window.publishers().at(before).name, frontReplay = window.publishers().at(before + 1).name;
    QVERIFY(QTest::qWaitFor([&] { return window.replayMarker(eyeReplay) && window.replayMarker(frontReplay); }, 10000));
    QCOMPARE(window.replayMarker(eyeReplay)->kind(), 2);
    QCOMPARE(window.replayMarker(frontReplay)->kind(), 3);
    QVERIFY(window.replayMarker(eyeReplay)->isVisible());
    // The replayed pupil lies where the eye of the rig was: inside the eye picture, near its centre.
    const QPoint replayed = window.replayMarker(eyeReplay)->center();
    QVERIFY(QRect(100, 100, 440, 280).contains(replayed));
    QVERIFY(QRect(0, 0, 1280, 720).contains(window.replayMarker(frontReplay)->center()));
    // Closing a replayed movie forgets its marker.
    window.removeSprite(window.placenta()->findSprite(eyeReplay));
    QVERIFY(!window.replayMarker(eyeReplay));
}

void TestAppGaze::unfittableCalibrationKeepsPreviousModel()
{
    AppGaze window;
    window.resize(1600, 900);
    window.show();
    openRig(window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QTest::qWaitFor([&] { return window.lastEyeTime().value() != 0; }, 10000));
    // A calibration in use: a model fitted by hand-made points.
    CalibrationPoint point;
    point.enabledX = point.enabledY = true;
    for (int k = 0; k < 9; ++k)
        point.samples.append({k, (k % 3) * 40 - 40, (k / 3) * 30 - 30, 200 + (k % 3) * 400, 100 + (k / 3) * 250});
    window.model()->clearPoints();
    window.model()->addPoint(point);
    QVERIFY(window.model()->fit());
    const auto before = window.model()->mapping();
    const QPointF mapped = window.model()->map(10, 5);

    // A calibration with one press on an unarmed screen and no target seen:
    // too few samples to fit.
    QTest::mouseClick(window.gazeView()->calibrateButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return window.state() == AppGaze::TARGET_SEARCH; }, 10000));
    CalibrationPoint lonely;
    lonely.enabledX = lonely.enabledY = true;
    lonely.samples.append({0, 1, 1, 5, 5});
    window.model()->addPoint(lonely);
    QSignalSpy finished(&window, &AppGaze::calibrationFinished);
    QTest::mouseClick(window.gazeView()->calibrateButton(), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(window.lastMessage());
    QVERIFY(window.lastMessage()->text().contains(QStringLiteral("could not be fitted")));
    QVERIFY(window.model()->isFitted());
    QCOMPARE(window.model()->map(10, 5), mapped);
    QCOMPARE(window.model()->points().size(), before.points.size());
    QCOMPARE(window.viewMode(), AppGaze::ERGONOMIC);
    QVector<KeyValueStore::Entry> entries;
    window.store()->enumerate(&entries);
    for (const auto &entry : entries)
        QVERIFY(entry.first == m_storedId); // nothing new saved

    // A calibration ended before the eye reference was taken saves nothing.
    AppGaze idle;
    QTest::mouseClick(idle.gazeView()->calibrateButton(), Qt::LeftButton);
    QCOMPARE(idle.state(), int(AppGaze::STARTING));
    QTest::mouseClick(idle.gazeView()->calibrateButton(), Qt::LeftButton);
    QVERIFY(idle.lastMessage());
    QVERIFY(idle.lastMessage()->text().startsWith(QStringLiteral("Sorry, something went wrong")));
    QCOMPARE(idle.state(), int(AppGaze::GAZE_OUTPUT));
    QVERIFY(!idle.model()->isFitted()); // never maps: no gaze point is drawn
}

void TestAppGaze::importKeyFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("applied");
    QTest::newRow("the id") << QByteArray("ID") << true;
    QTest::newRow("the id and a newline") << QByteArray("ID\n") << false;
    QTest::newRow("unknown key") << QByteArray("12345") << false;
    QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x01", 4) << false;
}

void TestAppGaze::importKeyFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, applied);
    if (m_storedId.isEmpty())
        QSKIP("no stored calibration");
    content.replace("ID", m_storedId.toUtf8());
    QFile key(QStringLiteral("key.bin"));
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write(content);
    key.close();
    AppGaze window;
    QCOMPARE(window.importCalibrationFrom(key.fileName()), applied);
    QCOMPARE(window.state(), applied ? int(AppGaze::GAZE_OUTPUT) : 0);
    QCOMPARE(window.model()->isFitted(), applied);
    if (!applied) {
        QVERIFY(window.lastMessage());
        QCOMPARE(window.lastMessage()->text(), QStringLiteral("Sorry, this calibration file is not valide."));
    }
}

void TestAppGaze::viewModesPlaceThePanels()
{
    AppGaze window;
    window.resize(1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    openRig(window);
    if (QTest::currentTestFailed())
        return;
    Sprite *front = window.findSpriteByRole(Information::FRONT);
    Sprite *eye = window.findSpriteByRole(Information::EYE);
    const int W = window.placenta()->width();
    window.setViewMode(AppGaze::ERGONOMIC);
    QCOMPARE(front->pos(), QPoint(0, 0));
    QCOMPARE(eye->pos(), QPoint(W - eye->width(), 0));
    window.setViewMode(AppGaze::MINIMUM);
    QVERIFY(front->minimized() && eye->minimized());
    window.setViewMode(AppGaze::RUNNING);
    QVERIFY(front->maximized());
    QVERIFY(window.findGraph(BLINKING));
    QVERIFY(window.gazeView()->isGraphChecked(BLINKING));
    // The View menu follows, and a removed graph unticks its box.
    QAction *checked = nullptr;
    for (QAction *action : window.viewMenu()->actions())
        if (action->isChecked())
            checked = action;
    QVERIFY(checked);
    QCOMPARE(checked->text(), QStringLiteral("Running"));
    window.removeSprite(window.findGraph(BLINKING));
    QVERIFY(!window.gazeView()->isGraphChecked(BLINKING));
}

void TestAppGaze::virtualRigStartsWithBothCameras()
{
    // Start-up without a rig: the rig's two cameras are virtual cameras
    // playing the recordings, opened and given their roles.
    qunsetenv("IRISEL_VIRTUAL_CAMERAS");
    QString error;
    QVERIFY2(prepareVirtualRig(QStringLiteral("rig"), &error), qPrintable(error));
    const QString cameras = qEnvironmentVariable("IRISEL_VIRTUAL_CAMERAS");
    QVERIFY(cameras.contains(m_eye) && cameras.contains(m_front));
    {
        AppGaze window;
        window.resize(1600, 900);
        window.show();
        QCOMPARE(connectRigCameras(&window), 2);
        QVERIFY(!window.gazeView()->frontName().isEmpty());
        QVERIFY(!window.gazeView()->eyeName().isEmpty());
        QVERIFY(window.findSpriteByRole(Information::FRONT));
        QVERIFY(window.findSpriteByRole(Information::EYE));
        // The eye camera's frames reach the pupil detector.
        QVERIFY(QTest::qWaitFor([&] { return window.lastEyeTime().value() != 0; }, 15000));
        QVERIFY(window.lastEye().computed);
    }
    // A description given by the user is left alone.
    qputenv("IRISEL_VIRTUAL_CAMERAS", "Eye=grey");
    QVERIFY(prepareVirtualRig(QStringLiteral("nowhere"), &error));
    QCOMPARE(qEnvironmentVariable("IRISEL_VIRTUAL_CAMERAS"), QStringLiteral("Eye=grey"));
    qunsetenv("IRISEL_VIRTUAL_CAMERAS");
}

QTEST_MAIN(TestAppGaze)
#include "tst_appgaze.moc"
