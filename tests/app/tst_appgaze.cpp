// The eye-tracking window as a user drives it, its session fed one frame at a
// time from the synthetic rig: a calibration clicked through on the
// calibration screen with real mouse events, stored, listed in the browser
// and used again from it in a new window; a calibration started and ended
// on the session alone (as the network API does) showing and taking away its
// screen; a guided calibration on its own screen with its validation line,
// and one abandoned by a key; key files; the view modes; two
// windows in one process not sharing their settings; start-up on the
// virtual rig, whose cameras feed the session from their own threads.
#include "app/appgaze.h"
#include "app/bddwidget.h"
#include "app/calibrationcfgview.h"
#include "app/calibrationsprite.h"
#include "app/gazecfgview.h"
#include "app/graphesprite.h"
#include "app/guidedcalibrationsprite.h"
#include "app/insidecalibrationsprite.h"
#include "app/startup.h"
#include "gaze/calibrationrecord.h"
#include "gaze/gazeservices.h"
#include "gaze/queuedtypes.h"
#include "media/capture/capturelayer.h"
#include "media/framepublisher.h"
#include "media/information.h"
#include "settings/settings.h"
#include "synthetic/syntheticrig.h"
#include "ui/drawning.h"
#include "ui/menuconfig.h"
#include "ui/writercfgview.h"
#include "media/recordings.h"
#include "ui/framedisplayerqt.h"
#include "ui/ownedservices.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "ui/zone.h"
#include "vision/calibrationmodel.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <cmath>
#include <memory>

namespace {

constexpr qint64 kStart = 1700000000000000; // microseconds
constexpr double kFps = 30;
constexpr double kDwell = 1.5;

Yx::time_stamp stampAt(double seconds)
{
    return Yx::time_stamp(kStart + std::llround(seconds * 1e6));
}

// A camera the test stands for: it emits nothing, the test feeds the session.
class StillSource : public Yx::FramePublisher
{
public:
    qint32 play() override { return 0; }
    qint32 pause() override { return 0; }
    qint32 stop() override { return 0; }
    qint32 state() override { return 3; }
    double frameRate() override { return kFps; }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }
};

class TestInformation : public Information
{
public:
    explicit TestInformation(Information_role sourceRole) : Information(Information::MEMORY) { role = sourceRole; }
    QString description() const override { return QStringLiteral("test camera"); }
};

// One window as the program makes it: its settings (kept in `settingsPath`),
// its services, its gaze side, then the window itself; torn down in reverse,
// the settings saved last.
class GazeWindow
{
public:
    explicit GazeWindow(const QString &settingsPath, const Yx::Capture::Backends &backends = Yx::Capture::Backends())
        : settings(settingsPath)
    {
        settings.load();
        owned = std::make_unique<OwnedServices>(&settings, backends);
        gaze.library.open();
        window = std::make_unique<AppGaze>(owned->services(), &gaze.session, &gaze.feed);
        window->resize(1600, 900);
        window->show();
    }
    ~GazeWindow()
    {
        window.reset();
        settings.save();
    }
    AppGaze *operator->() const { return window.get(); }
    GazeSession &session() { return gaze.session; }

    Settings settings;
    std::unique_ptr<OwnedServices> owned;
    GazeServices gaze;
    std::unique_ptr<AppGaze> window;
};

// Answers the next question box once it shows.
void answerNext(std::function<void(QMessageBox *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(box);
        }
    });
    timer->start();
}

} // namespace

class TestAppGaze : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void calibrationClickedThroughStoredAndUsedAgain();
    void guidedCalibrationOnItsScreen();
    void importKeyFile_data();
    void importKeyFile();
    void viewModesFromEveryOther_data();
    void viewModesFromEveryOther();
    void calibrationInUseSurvivesARestart();
    void quittingDuringACalibrationDropsIt();
    void calibrationScreenKeysAndPointCount();
    void calibrationStartedAndEndedElsewhere();
    void sideWindowsCloseWithTheMainOne();
    void menusKeysAndAbout();
    void startupProblemsAreToldOnce();
    void twoWindowsKeepTheirOwnSettings_data();
    void twoWindowsKeepTheirOwnSettings();
    void virtualRigFeedsTheSession();

private:
    // Gives the window an eye and a front source through the gaze panel.
    void openRig(GazeWindow &window);
    void feed(GazeWindow &window, double seconds, bool front = true);

    QTemporaryDir m_dir;
    QString m_oldCwd;
    SyntheticRig m_rig{SyntheticRig::Params{}};
    QString m_storedId;
};

void TestAppGaze::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("TeskTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_appgaze"));
    registerQueuedTypes();
    QVERIFY(m_dir.isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestAppGaze::cleanupTestCase()
{
    QDir::setCurrent(m_oldCwd);
}

void TestAppGaze::openRig(GazeWindow &window)
{
    const QString eyeName = window->createSprite(
        Publisher{QStringLiteral("eye"), QSharedPointer<TestInformation>::create(Information::NONE),
                  QSharedPointer<StillSource>::create(), QRect()});
    const QString frontName = window->createSprite(
        Publisher{QStringLiteral("front"), QSharedPointer<TestInformation>::create(Information::NONE),
                  QSharedPointer<StillSource>::create(), QRect()});
    GazeCfgView *panel = window->gazeView();
    // The user picks the sources in the panel's two lists.
    QVERIFY(panel->frontCombo()->findText(frontName) > 0);
    QVERIFY(panel->eyeCombo()->findText(eyeName) > 0);
    panel->chooseSource(Information::FRONT, frontName);
    panel->chooseSource(Information::EYE, eyeName);
    QCOMPARE(window->findSpriteByRole(Information::FRONT)->name(), frontName);
    QCOMPARE(window->findSpriteByRole(Information::EYE)->name(), eyeName);
    QCOMPARE(window->findSpriteByRole(Information::FRONT)->publisher().publisher->pairCount(), 4);
    QCOMPARE(window->findSpriteByRole(Information::EYE)->publisher().publisher->pairCount(), 6);
}

void TestAppGaze::feed(GazeWindow &window, double seconds, bool front)
{
    const SyntheticRig::State state = m_rig.stateAt(seconds);
    const std::uint32_t index = std::uint32_t(std::lround(seconds * kFps));
    window.session().processEyeFrame(m_rig.renderEye(state, index), stampAt(seconds));
    if (front)
        window.session().processFrontFrame(m_rig.renderFront(state, index), stampAt(seconds));
}

void TestAppGaze::calibrationClickedThroughStoredAndUsedAgain()
{
    const QString settingsPath = m_dir.filePath(QStringLiteral("calibration.ini"));
    {
        GazeWindow window(settingsPath);
        openRig(window);
        if (QTest::currentTestFailed())
            return;
        feed(window, 0.0, false);
        QCOMPARE(window.session().state(), 0);

        // Calibrate: the screen opens and waits for the eye reference picture.
        QTest::mouseClick(window->gazeView()->calibrateButton(), Qt::LeftButton);
        CalibrationSprite *sprite = window->calibrationSprite();
        QVERIFY(sprite);
        QCOMPARE(window->viewMode(), AppGaze::CALIBRATION);
        QCOMPARE(window->gazeView()->calibrateButton()->text(), QStringLiteral("Terminate calibration"));
        QVERIFY(!window->gazeMarker()->isVisible());
        QWidget *screen = sprite->screen();
        QTRY_VERIFY(screen->width() > 300); // laid out once the menus have folded
        const QPoint centre = screen->rect().center();
        // A press while the reference is awaited is only noted by the screen.
        QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(!sprite->isReady());
        QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(sprite->isReady());
        QCOMPARE(window.session().state(), int(GazeSession::STARTING));
        feed(window, 0.0, false);
        QCOMPARE(window.session().state(), int(GazeSession::TARGET_SEARCH));

        for (int k = 0; k < 9; ++k) {
            const double start = k * kDwell;
            for (double t = start; t < start + 0.35; t += 1.0 / kFps)
                feed(window, t, false);
            QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, centre);
            QCOMPARE(window.session().state(), GazeSession::SAMPLING | GazeSession::TARGET_SEARCH);
            for (double t = start + 0.35; t < start + 1.3; t += 1.0 / kFps)
                feed(window, t);
            QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, centre);
            QCOMPARE(window.session().state(),
                     GazeSession::SAMPLING | GazeSession::GAZE_OUTPUT | GazeSession::TARGET_SEARCH);
            QCOMPARE(sprite->pointCount(), k + 1);
        }
        // While targets are searched the front panel shows what the finder saw.
        QVERIFY(window->findSpriteByRole(Information::FRONT)->display()->isFrozen());
        QCOMPARE(window.session().model()->points().size(), 9);

        // Terminate: fitted, saved, gaze from now on, in the running view.
        QSignalSpy finished(window.window.get(), &AppGaze::calibrationFinished);
        QTest::mouseClick(window->gazeView()->calibrateButton(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!window->lastMessage());
        QCOMPARE(window.session().state(), int(GazeSession::GAZE_OUTPUT));
        QCOMPARE(window->viewMode(), AppGaze::RUNNING);
        QTRY_VERIFY(window->findGraph(BLINKING)); // the running view shows the blinks
        QVERIFY(!window->calibrationSprite());
        QVERIFY(!window->findSpriteByRole(Information::FRONT)->display()->isFrozen());
        QCOMPARE(window->gazeView()->calibrateButton()->text(), QStringLiteral("Calibrate"));

        // The marker follows the gaze.
        QSignalSpy drawn(window.window.get(), &AppGaze::gazeDrawn);
        feed(window, 15.0, false);
        QCOMPARE(drawn.count(), 1);
        QVERIFY(window->gazeMarker()->isVisible());
        QCOMPARE(window->gazeMarker()->center(), window.session().lastGaze());
        QCOMPARE(drawn.first().at(1).value<Yx::time_stamp>(), stampAt(15.0));

        // Stored, and listed in the browser.
        m_storedId = window.session().record().id;
        window->viewDatabaseAction()->trigger();
        QVERIFY(window->browser());
        QCOMPARE(window->browser()->rowCount(), 1);
        QVERIFY(window->browser()->rowOf(m_storedId));
        BddWidget *browser = window->browser();
        window->viewDatabaseAction()->trigger(); // one browser at a time
        QCOMPARE(window->browser(), browser);
        window->closeBrowser();
        QVERIFY(!window->browser());
    }

    // A window of another setup (settings of its own): no gaze until the
    // stored calibration is used from the browser.
    GazeWindow window(m_dir.filePath(QStringLiteral("another.ini")));
    openRig(window);
    QCOMPARE(window.session().state(), 0);
    window->viewDatabaseAction()->trigger();
    QVERIFY(window->browser());
    QLayout *row = window->browser()->rowOf(m_storedId);
    QVERIFY(row);
    QPushButton *use = nullptr;
    for (QPushButton *button : window->browser()->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Use") && row->indexOf(button) >= 0)
            use = button;
    }
    QVERIFY(use);
    QTest::mouseClick(use, Qt::LeftButton);
    QCOMPARE(window.session().state(), int(GazeSession::GAZE_OUTPUT));
    QVERIFY(window.session().model()->isFitted());
    QTRY_VERIFY(!window->browser()); // "Use" closes it
    const cv::Point2d target = m_rig.stateAt(15.0).target;
    feed(window, 15.0, false);
    const QPoint gaze = window.session().lastGaze();
    QVERIFY2(std::hypot(gaze.x() - target.x, gaze.y() - target.y) < 0.03 * 1280,
             qPrintable(QStringLiteral("gaze %1, %2").arg(gaze.x()).arg(gaze.y())));
}

void TestAppGaze::guidedCalibrationOnItsScreen()
{
    const QString settingsPath = m_dir.filePath(QStringLiteral("guided.ini"));
    {
        Settings settings(settingsPath);
        settings.setGuidedPoints(9);
        settings.setGuidedDwellMs(800);
        settings.save();
    }
    auto first = std::make_unique<GazeWindow>(settingsPath);
    GazeWindow &window = *first;
    openRig(window);
    // The wearer looks at each target the screen shows, a fifth of a second late.
    cv::Point2d shown(0.5, 0.5), looked = shown;
    double now = 0, shownAt = -1;
    QObject::connect(&window.session(), &GazeSession::guidedTarget, window.window.get(),
                     [&](int, int, QPointF position, bool) {
                         looked = shown;
                         shown = cv::Point2d(position.x(), position.y());
                         shownAt = now;
                     });
    const auto feedWearer = [&](double seconds) {
        now = seconds;
        const std::uint32_t index = std::uint32_t(std::lround(seconds * kFps));
        const cv::Point2d eyeOn = seconds - shownAt < 0.2 ? looked : shown;
        window.session().processEyeFrame(m_rig.renderEye(m_rig.lookingAt(seconds, eyeOn), index), stampAt(seconds));
        if (window.session().state() & GazeSession::TARGET_SEARCH)
            window.session().processFrontFrame(m_rig.renderFront(m_rig.lookingAt(seconds, shown), index),
                                               stampAt(seconds));
    };

    window->calibrationView()->guidedButton()->click();
    GuidedCalibrationSprite *sprite = window->guidedSprite();
    QVERIFY(sprite);
    // Laid out as the calibration screen: the menus folded, the screen
    // takes the area but for the other panels' column.
    QCOMPARE(sprite->pos(), QPoint(0, 0));
    QCOMPARE(sprite->size(), QSize(window->placenta()->width() - 360, window->placenta()->height()));
    GuidedCalibrationScreen *screen = sprite->screen();
    QVERIFY(!screen->hasTarget()); // waiting for the eye reference picture
    QCOMPARE(window.session().guidedPlan().points, 9);
    QCOMPARE(window.session().guidedPlan().modelType, int(CalibrationModel::AUTOMATIC));
    int targetsSeen = 0;
    for (double t = 0; window.session().guidedPhase() != GazeSession::NOT_GUIDED && t < 30; t += 1.0 / kFps) {
        feedWearer(t);
        if (screen->hasTarget() && now - shownAt < 0.5 / kFps) {
            ++targetsSeen;
            // Drawn where the session asked, on the screen's own pixels.
            QCOMPARE(screen->targetPixel(), QPoint(qRound(shown.x * screen->width()), qRound(shown.y * screen->height())));
        }
    }
    QCOMPARE(window.session().guidedPhase(), int(GazeSession::NOT_GUIDED));
    QCOMPARE(targetsSeen, 9 + 8);
    QVERIFY(window.session().accuracy().isValid());
    // The result on the screen and, in one line, on the calibration panel.
    QVERIFY(screen->isDone());
    QVERIFY2(screen->doneText().startsWith("Accuracy"), qPrintable(screen->doneText()));
    const QString line = window->calibrationView()->accuracyLabel()->text();
    QVERIFY2(line.startsWith("Accuracy") && line.contains("targets within 1%"), qPrintable(line));
    QTest::keyClick(screen, Qt::Key_Space); // closes the result
    QTRY_VERIFY(!window->guidedSprite());
    QCOMPARE(window.session().state(), int(GazeSession::GAZE_OUTPUT));

    // The browser lists the calibration with its accuracy.
    window->viewDatabaseAction()->trigger();
    QVERIFY(window->browser());
    bool listed = false;
    for (QLabel *label : window->browser()->findChildren<QLabel *>(QStringLiteral("BddAccuracy")))
        listed = listed || label->text().contains(QStringLiteral("% (max "));
    QVERIFY(listed);
    window->closeBrowser();

    // Another one, abandoned with a key: the calibration in use stays.
    const QPointF mapped = window.session().model()->map(300, 250);
    QSignalSpy finished(&window.session(), &GazeSession::calibrationFinished);
    QVERIFY(window->startGuidedCalibration());
    QVERIFY(!window->startGuidedCalibration()); // one at a time, and the user is told
    QMessageBox *told = window->findChild<QMessageBox *>(QStringLiteral("AppMessage"));
    QVERIFY(told && told->text().contains(QStringLiteral("calibration is running")));
    told->close();
    screen = window->guidedSprite()->screen();
    for (double t = 40; t < 42; t += 1.0 / kFps)
        feedWearer(t);
    QVERIFY(screen->hasTarget());
    QTest::keyClick(screen, Qt::Key_Escape);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QTRY_VERIFY(!window->guidedSprite());
    QCOMPARE(window.session().model()->map(300, 250), mapped);
    QCOMPARE(window.session().guidedPhase(), int(GazeSession::NOT_GUIDED));

    // The two-dimensional calibration and its figures are in use again after a restart.
    const QString summary = window.session().accuracy().summary();
    const QString id = window.session().calibrationId();
    QVERIFY(!id.isEmpty());
    first.reset();
    GazeWindow again(settingsPath);
    QCOMPARE(again.session().model()->modelType(), CalibrationModel::AUTOMATIC);
    QVERIFY(again.session().model()->isFitted());
    QCOMPARE(again.session().model()->map(300, 250), mapped);
    QCOMPARE(again.session().accuracy().summary(), summary);
    QVERIFY(again->calibrationView()->accuracyLabel()->text().startsWith(summary));

    // A validation after the restart is kept with that calibration in the store.
    QCOMPARE(again.session().calibrationId(), id);
    CalibrationDetails details;
    QVERIFY(again.gaze.library.readDetails(id, &details));
    details.hasAccuracy = false; // as if it had never been validated
    details.accuracy = CalibrationAccuracy();
    QVERIFY(again.gaze.library.saveDetails(id, details));
    QObject::connect(&again.session(), &GazeSession::guidedTarget, again.window.get(),
                     [&](int, int, QPointF position, bool) {
                         looked = shown;
                         shown = cv::Point2d(position.x(), position.y());
                         shownAt = now;
                     });
    QVERIFY(again->startValidation());
    for (double t = 50; again.session().guidedPhase() != GazeSession::NOT_GUIDED && t < 70; t += 1.0 / kFps) {
        now = t;
        const std::uint32_t index = std::uint32_t(std::lround(t * kFps));
        const cv::Point2d eyeOn = t - shownAt < 0.2 ? looked : shown;
        again.session().processEyeFrame(m_rig.renderEye(m_rig.lookingAt(t, eyeOn), index), stampAt(t));
        if (again.session().state() & GazeSession::TARGET_SEARCH)
            again.session().processFrontFrame(m_rig.renderFront(m_rig.lookingAt(t, shown), index), stampAt(t));
    }
    QVERIFY(again.session().accuracy().isValid());
    QVERIFY(again.gaze.library.readDetails(id, &details));
    QVERIFY(details.hasAccuracy);
    QCOMPARE(details.accuracy.summary(), again.session().accuracy().summary());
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
    QFile::remove(m_dir.filePath(QStringLiteral("import.ini")));
    GazeWindow window(m_dir.filePath(QStringLiteral("import.ini")));
    QCOMPARE(window->importCalibrationFrom(key.fileName()), applied);
    QCOMPARE(window.session().state(), applied ? int(GazeSession::GAZE_OUTPUT) : 0);
    QCOMPARE(window.session().model()->isFitted(), applied);
    if (!applied) {
        QVERIFY(window->lastMessage());
        QCOMPARE(window->lastMessage()->text(), QStringLiteral("Sorry, this calibration file is not valide."));
    }
}

void TestAppGaze::viewModesFromEveryOther_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280 x 800") << QSize(1280, 800);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
}

void TestAppGaze::viewModesFromEveryOther()
{
    // Every mode from every other: the panels lie where the mode puts them,
    // inside the central area as it is once the menus have folded or opened.
    QFETCH(QSize, size);
    QFile::remove(m_dir.filePath(QStringLiteral("views.ini")));
    GazeWindow window(m_dir.filePath(QStringLiteral("views.ini")));
    window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(window.window.get()));
    openRig(window);
    if (QTest::currentTestFailed())
        return;
    window->gazeView()->setGraphChecked(PUPIL, true); // a third panel
    QMap<GrowableWidget *, QSize> normal; // the sizes the panels come back to
    for (GrowableWidget *panel : window->placenta()->panels())
        normal.insert(panel, panel->normalSize());
    const QList<AppGaze::ViewMode> modes{AppGaze::RUNNING, AppGaze::ERGONOMIC, AppGaze::MINIMUM, AppGaze::FREE,
                                         AppGaze::CALIBRATION};
    auto enter = [&](AppGaze::ViewMode mode) {
        if (mode == AppGaze::CALIBRATION) {
            if (!window->calibrationSprite())
                window->startCalibration();
            else
                window->setViewMode(AppGaze::CALIBRATION);
        } else {
            window->setViewMode(mode);
        }
    };
    for (AppGaze::ViewMode from : modes) {
        for (AppGaze::ViewMode to : modes) {
            const QString step = QStringLiteral("%1 to %2").arg(int(from)).arg(int(to));
            if (window->calibrationSprite())
                window->abandonCalibration();
            enter(from);
            QList<QPoint> before; // where the user left them
            const QList<GrowableWidget *> panels = window->placenta()->panels();
            for (GrowableWidget *panel : panels)
                before << panel->pos();
            enter(to);
            QCOMPARE(window->viewMode(), to);
            const QRect area(QPoint(0, 0), window->placenta()->size());
            const int W = area.width(), H = area.height();
            Sprite *front = window->findSpriteByRole(Information::FRONT);
            Sprite *eye = window->findSpriteByRole(Information::EYE);
            CalibrationSprite *calibration = window->calibrationSprite();
            switch (to) {
            case AppGaze::RUNNING:
                QVERIFY2(front->maximized() && front->geometry() == area, qPrintable(step));
                QVERIFY2(eye->pos() == QPoint(W - eye->width(), 0), qPrintable(step));
                break;
            case AppGaze::ERGONOMIC:
                for (GrowableWidget *panel : window->placenta()->panels()) {
                    if (panel == front)
                        QVERIFY2(panel->pos() == QPoint(0, 0), qPrintable(step));
                    else if (panel == eye)
                        QVERIFY2(panel->pos() == QPoint(W - eye->width(), 0), qPrintable(step));
                    else
                        QVERIFY2(panel->y() == H - panel->height(), qPrintable(step));
                    // The calibration column's size was for the calibration only.
                    if (normal.contains(panel))
                        QVERIFY2(panel->normalSize() == normal.value(panel), qPrintable(step));
                }
                break;
            case AppGaze::MINIMUM:
                for (GrowableWidget *panel : window->placenta()->panels())
                    QVERIFY2(panel->minimized(), qPrintable(step));
                break;
            case AppGaze::FREE:
                // Left where they were, but for what the area keeps inside itself as it shrinks.
                for (int i = 0; i < panels.size(); ++i)
                    QVERIFY2(panels[i]->pos() == before[i] || area.contains(panels[i]->geometry()), qPrintable(step));
                break;
            case AppGaze::CALIBRATION: {
                QVERIFY(calibration);
                QVERIFY2(calibration->geometry() == QRect(0, 0, W - 360, H), qPrintable(step));
                const int others = window->placenta()->panels().size() - 1;
                const int d = H / others;
                int k = 0;
                for (GrowableWidget *panel : window->placenta()->panels()) {
                    if (panel == calibration)
                        continue;
                    QVERIFY2(panel->geometry() == QRect(W - 350, k++ * d, 350, d - 30), qPrintable(step));
                }
                break;
            }
            }
            if (to != AppGaze::MINIMUM && to != AppGaze::FREE) {
                for (GrowableWidget *panel : window->placenta()->panels())
                    QVERIFY2(panel->minimized() || area.contains(panel->geometry()),
                             qPrintable(step + QStringLiteral(": %1 at %2, %3 %4x%5 outside %6x%7")
                                                   .arg(panel->name())
                                                   .arg(panel->x())
                                                   .arg(panel->y())
                                                   .arg(panel->width())
                                                   .arg(panel->height())
                                                   .arg(W)
                                                   .arg(H)));
            }
        }
    }
    // The View menu follows, and a removed graph unticks its box.
    window->setViewMode(AppGaze::RUNNING);
    QAction *checked = nullptr;
    for (QAction *action : window->viewMenu()->actions())
        if (action->isChecked())
            checked = action;
    QVERIFY(checked);
    QCOMPARE(checked->text(), QStringLiteral("Running"));
    QVERIFY(window->findGraph(BLINKING));
    window->removeSprite(window->findGraph(BLINKING));
    QVERIFY(!window->gazeView()->isGraphChecked(BLINKING));
}

void TestAppGaze::calibrationInUseSurvivesARestart()
{
    // The calibration in use when the window closes is in use when the
    // next one opens (its points are kept in the settings).
    const QString path = m_dir.filePath(QStringLiteral("restart.ini"));
    QFile::remove(path);
    QPoint gaze;
    {
        GazeWindow window(path);
        if (m_storedId.isEmpty())
            QSKIP("no stored calibration");
        QVERIFY(window.session().useStoredCalibration(m_storedId));
        feed(window, 15.0, false);
        gaze = window.session().lastGaze();
        // A zone saved and loaded again stays exactly where it was.
        window->eyeZone()->setCenter(QPoint(301, 202));
    }
    QRect zone;
    for (int restart = 0; restart < 3; ++restart) {
        GazeWindow window(path);
        QCOMPARE(window.session().state(), int(GazeSession::GAZE_OUTPUT));
        QVERIFY(window.session().model()->isFitted());
        feed(window, 15.0, false);
        QCOMPARE(window.session().lastGaze(), gaze);
        if (restart == 0)
            zone = window->eyeZone()->rect();
        QCOMPARE(window->eyeZone()->rect(), zone);
    }
}

void TestAppGaze::quittingDuringACalibrationDropsIt()
{
    const QString path = m_dir.filePath(QStringLiteral("quit.ini"));
    QFile::remove(path);
    GazeWindow window(path);
    openRig(window);
    const int stored = window.gaze.library.list(false).size();
    window->startCalibration();
    feed(window, 0.0, false);
    QWidget *screen = window->calibrationSprite()->screen();
    QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, screen->rect().center());
    for (double t = 0.35; t < 1.3; t += 1.0 / kFps)
        feed(window, t);
    // Asked first; "No" keeps the calibration going.
    QVERIFY(window->closeQuestion().contains(QStringLiteral("calibration")));
    answerNext([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
    QVERIFY(!window->close());
    QVERIFY(window.session().isCalibrating());
    answerNext([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    QVERIFY(window->close());
    QVERIFY(!window.session().isCalibrating());
    QCOMPARE(window.gaze.library.list(false).size(), stored); // nothing half made is kept
    QVERIFY(!window->lastMessage());
}

void TestAppGaze::calibrationScreenKeysAndPointCount()
{
    GazeWindow window(m_dir.filePath(QStringLiteral("keys.ini")));
    openRig(window);
    // Before any calibration there is no gaze, and no marker pretends one.
    feed(window, 14.0);
    QVERIFY(!window->gazeMarker()->isVisible());

    // Escape abandons: nothing kept, no message, the screen goes.
    window->startCalibration();
    CalibrationSprite *sprite = window->calibrationSprite();
    QCOMPARE(sprite->statusLabel()->text(), QStringLiteral("0 points recorded"));
    QVERIFY(sprite->finishButton()->isVisible() && sprite->abandonButton()->isVisible());
    QTest::keyClick(sprite, Qt::Key_Escape);
    QVERIFY(!window->calibrationSprite());
    QVERIFY(!window.session().isCalibrating());
    QVERIFY(!window->lastMessage());
    QCOMPARE(window->gazeView()->calibrateButton()->text(), QStringLiteral("Calibrate"));

    // Enter finishes it.
    window->startCalibration();
    sprite = window->calibrationSprite();
    feed(window, 0.0, false);
    QWidget *screen = sprite->screen();
    QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, screen->rect().center());
    for (double t = 0.35; t < 1.3; t += 1.0 / kFps)
        feed(window, t);
    QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, screen->rect().center());
    QCOMPARE(sprite->statusLabel()->text(), QStringLiteral("1 point recorded"));
    QSignalSpy finished(window.window.get(), &AppGaze::calibrationFinished);
    QTest::keyClick(window.window.get(), Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!window->calibrationSprite());
    QVERIFY(!window.session().isCalibrating());
    QCOMPARE(window.session().state(), int(GazeSession::GAZE_OUTPUT));
}

void TestAppGaze::calibrationStartedAndEndedElsewhere()
{
    GazeWindow window(m_dir.filePath(QStringLiteral("elsewhere.ini")));
    openRig(window);
    feed(window, 14.0);
    for (const bool abandon : {false, true}) {
        // Started on the session: the screen comes up as for the button, once.
        window.session().startCalibration();
        CalibrationSprite *sprite = window->calibrationSprite();
        QVERIFY(sprite);
        QCOMPARE(window->placenta()->findChildren<CalibrationSprite *>().size(), 1);
        QCOMPARE(window->viewMode(), AppGaze::CALIBRATION);
        QCOMPARE(window->gazeView()->calibrateButton()->text(), QStringLiteral("Terminate calibration"));
        QWidget *screen = sprite->screen();
        feed(window, 0.0, false);
        QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, screen->rect().center());
        for (double t = 0.35; t < 1.3; t += 1.0 / kFps)
            feed(window, t);
        QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, screen->rect().center());
        QCOMPARE(sprite->pointCount(), 1);

        // Ended on the session: the screen goes and the button reads "Calibrate" again.
        QSignalSpy finished(window.window.get(), &AppGaze::calibrationFinished);
        if (abandon)
            window.session().abandonCalibration();
        else
            window.session().finishCalibration();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!window->calibrationSprite());
        QVERIFY(!window.session().isCalibrating());
        QCOMPARE(window->gazeView()->calibrateButton()->text(), QStringLiteral("Calibrate"));
        QVERIFY(window->viewMode() != AppGaze::CALIBRATION);
    }
    // A guided one started on the session (a network API client's `C`): the
    // guided screen comes up alone, and goes when the session ends it early.
    QVERIFY(window.session().startGuidedCalibration());
    QVERIFY(window->guidedSprite());
    QVERIFY(!window->calibrationSprite());
    QCOMPARE(window->placenta()->findChildren<GuidedCalibrationSprite *>().size(), 1);
    feed(window, 2.0, false);
    QVERIFY(window->guidedSprite()->screen()->hasTarget());
    window.session().finishCalibration();
    QTRY_VERIFY(!window->guidedSprite());
    QVERIFY(!window.session().isCalibrating());

    // The button works as before: one press, one screen.
    QTest::mouseClick(window->gazeView()->calibrateButton(), Qt::LeftButton);
    QVERIFY(window->calibrationSprite());
    QVERIFY(window.session().isCalibrating());
    QTest::mouseClick(window->gazeView()->calibrateButton(), Qt::LeftButton);
    QVERIFY(!window->calibrationSprite());
    QVERIFY(!window.session().isCalibrating());
}

void TestAppGaze::sideWindowsCloseWithTheMainOne()
{
    GazeWindow window(m_dir.filePath(QStringLiteral("side.ini")));
    window->openBrowser();
    window->showLittleScreen();
    QPointer<BddWidget> browser = window->browser();
    QVERIFY(browser && browser->isVisible() && window->littleScreen()->isVisible());
    // Neither keeps the program running once the main window is gone.
    QVERIFY(!browser->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!window->littleScreen()->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(window->close());
    QTRY_VERIFY(browser.isNull());
    QVERIFY(!window->littleScreen()->isVisible());
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible() || !top->testAttribute(Qt::WA_QuitOnClose), qPrintable(top->objectName()));
}

void TestAppGaze::menusKeysAndAbout()
{
    GazeWindow window(m_dir.filePath(QStringLiteral("menus.ini")));
    QVERIFY(QTest::qWaitForWindowExposed(window.window.get()));
    openRig(window);
    window->activateWindow();
    // Ctrl+1 to Ctrl+4: the view modes.
    const QList<QPair<int, AppGaze::ViewMode>> keys{
        {Qt::Key_2, AppGaze::ERGONOMIC}, {Qt::Key_3, AppGaze::MINIMUM}, {Qt::Key_4, AppGaze::FREE},
        {Qt::Key_1, AppGaze::RUNNING}};
    for (const auto &key : keys) {
        QTest::keyClick(window.window.get(), Qt::Key(key.first), Qt::ControlModifier);
        QCOMPARE(window->viewMode(), key.second);
    }
    // Ctrl+K calibrates, and again ends the calibration.
    QTest::keyClick(window.window.get(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(window->calibrationSprite());
    QVERIFY(window.session().isCalibrating());
    QTest::keyClick(window.window.get(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(!window->calibrationSprite());
    // Ctrl+R records every source; Ctrl+Shift+R stops them.
    QDir().mkpath(QStringLiteral("menus-recordings"));
    window->menuConfig()->recorderPage()->setFolder(QDir::current().absoluteFilePath(QStringLiteral("menus-recordings")));
    QCOMPARE(window->recordAllAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    window->recordAllAction()->trigger();
    QCOMPARE(window.owned->services().recordings->names().size(), 2);
    window.owned->services().recordings->stopAll();
    // About: the version.
    window->aboutAction()->trigger();
    QVERIFY(window->aboutBox());
    QVERIFY(window->aboutBox()->text().contains(QStringLiteral("6.0.7")));
    window->aboutBox()->close();
}

void TestAppGaze::startupProblemsAreToldOnce()
{
    // A working folder where "Data" cannot be made: the window says so, with
    // the other problems of the start, in one message.
    QTemporaryDir elsewhere;
    QFile blocker(elsewhere.filePath(QStringLiteral("Data")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    {
        GazeWindow window(elsewhere.filePath(QStringLiteral("settings.ini")));
        window->tellStartupProblems({QStringLiteral("The virtual rig's cameras are missing.")});
        QVERIFY(window->lastMessage());
        const QString text = window->lastMessage()->text();
        QVERIFY2(text.contains(QStringLiteral("cameras are missing")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Start Irisel in a folder you can write to")), qPrintable(text));
        // A calibration that cannot be stored says why, not "try again".
        CalibrationPoint point;
        point.enabledX = point.enabledY = true;
        for (int k = 0; k < 9; ++k)
            point.samples.append({k, (k % 3) * 40 - 40, (k / 3) * 30 - 30, 200 + (k % 3) * 400, 100 + (k / 3) * 250});
        window->startCalibration();
        feed(window, 0.0, false);
        window.session().model()->addPoint(point);
        window->finishCalibration();
        QVERIFY(window->lastMessage());
        QVERIFY2(window->lastMessage()->text().contains(QStringLiteral("in use, but it could not be saved")),
                 qPrintable(window->lastMessage()->text()));
        QVERIFY(window.session().model()->isFitted());
    }
    QDir::setCurrent(previous);

    // A damaged store: moved aside whole, a fresh one opened, and said once.
    QTemporaryDir damaged;
    QVERIFY(QDir(damaged.path()).mkpath(QStringLiteral("Data")));
    QFile header(damaged.filePath(QStringLiteral("Data/data.mdb")));
    QVERIFY(header.open(QIODevice::WriteOnly));
    header.write(QByteArray(8192, '\x5a'));
    header.close();
    QVERIFY(QDir::setCurrent(damaged.path()));
    {
        GazeWindow window(damaged.filePath(QStringLiteral("settings.ini")));
        QVERIFY(window.gaze.library.isOpen());
        window->tellStartupProblems({});
        QVERIFY(window->lastMessage());
        QVERIFY2(window->lastMessage()->text().contains(QStringLiteral("Data-damaged")),
                 qPrintable(window->lastMessage()->text()));
    }
    QDir::setCurrent(previous);
}

void TestAppGaze::twoWindowsKeepTheirOwnSettings_data()
{
    QTest::addColumn<bool>("firstOpensFirst");
    QTest::newRow("first, then second") << true;
    QTest::newRow("second, then first") << false;
}

void TestAppGaze::twoWindowsKeepTheirOwnSettings()
{
    QFETCH(bool, firstOpensFirst);
    const QString firstPath = m_dir.filePath(QStringLiteral("first.ini"));
    const QString secondPath = m_dir.filePath(QStringLiteral("second.ini"));
    for (const QString &path : {firstPath, secondPath})
        QFile::remove(path);
    {
        Settings first(firstPath);
        first.setEyeZone(QRect(10, 20, 300, 200));
        first.setModelType(CalibrationModel::QUADRATIC);
        first.save();
    }

    std::unique_ptr<GazeWindow> a, b;
    if (firstOpensFirst) {
        a = std::make_unique<GazeWindow>(firstPath);
        b = std::make_unique<GazeWindow>(secondPath);
    } else {
        b = std::make_unique<GazeWindow>(secondPath);
        a = std::make_unique<GazeWindow>(firstPath);
    }
    QCOMPARE((*a)->eyeZone()->rect(), QRect(10, 20, 300, 200));
    QCOMPARE((*b)->eyeZone()->rect(), QRect(QPoint(128, 50), QSize(418, 270)));
    QCOMPARE(a->session().model()->modelType(), CalibrationModel::QUADRATIC);
    QCOMPARE(b->session().model()->modelType(), CalibrationModel::LINEAR);

    // What one window changes, the other does not see.
    (*a)->calibrationView()->modelCombo()->setCurrentIndex(3);
    PublisherConfig renamed;
    renamed.uniqueCode = QStringLiteral("camera-1");
    renamed.surname = QStringLiteral("Left eye");
    a->settings.storePublisherConfig(renamed);
    QCOMPARE(a->settings.modelType(), int(CalibrationModel::BI_QUADRATIC));
    QCOMPARE(b->settings.modelType(), 0);
    QVERIFY(!b->settings.findPublisherConfig(QStringLiteral("camera-1")));
    QVERIFY(!(*b)->playToggle());
    QTest::keyClick(a->window.get(), Qt::Key_Space);
    QVERIFY((*a)->playToggle());
    QVERIFY(!(*b)->playToggle());

    a.reset();
    b.reset();
    Settings first(firstPath), second(secondPath);
    first.load();
    second.load();
    QCOMPARE(first.modelType(), int(CalibrationModel::BI_QUADRATIC));
    QVERIFY(first.findPublisherConfig(QStringLiteral("camera-1")));
    QCOMPARE(second.modelType(), int(CalibrationModel::LINEAR));
    QVERIFY(second.publisherConfigs().isEmpty());
}

void TestAppGaze::virtualRigFeedsTheSession()
{
    // Start-up without a rig: the rig's two cameras are virtual cameras
    // playing short recordings of the synthetic rig, opened and given their
    // roles; their frames reach the session from the cameras' own threads.
    QProcess synth;
    synth.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    synth.start(QStringLiteral(IRISEL_SYNTH), {QStringLiteral("--output"), QStringLiteral("rig"),
                                                QStringLiteral("--seconds"), QStringLiteral("3")});
    QVERIFY(synth.waitForFinished(120000));
    QCOMPARE(synth.exitCode(), 0);
    QString cameras, error;
    QVERIFY2(prepareVirtualRig(QStringLiteral("rig"), &cameras, &error), qPrintable(error));
    QVERIFY(cameras.contains(QDir::current().absoluteFilePath(QStringLiteral("rig/eye.avi"))));
    QVERIFY(cameras.contains(QDir::current().absoluteFilePath(QStringLiteral("rig/front.avi"))));

    GazeWindow window(m_dir.filePath(QStringLiteral("rig.ini")), Yx::Capture::Backends::standard(cameras));
    QCOMPARE(connectRigCameras(window.window.get()), 2);
    QVERIFY(!window->gazeView()->frontName().isEmpty());
    QVERIFY(!window->gazeView()->eyeName().isEmpty());
    Sprite *eye = window->findSpriteByRole(Information::EYE);
    QVERIFY(eye);
    QVERIFY(window->findSpriteByRole(Information::FRONT));
    QSignalSpy pupils(&window.session(), &GazeSession::pupilResult);
    QVERIFY(pupils.wait(15000));
    QVERIFY(window.session().lastEye().computed);
    // The results leave with the eye camera's frames, for its recordings.
    QSignalSpy published(eye->publisher().publisher.data(), &Yx::FramePublisher::onFrameData);
    QVERIFY(published.wait(5000));
}

QTEST_MAIN(TestAppGaze)
#include "tst_appgaze.moc"
