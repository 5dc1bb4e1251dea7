// irisel-gazeshots: films the eye-tracking window, for tools/screenshot and
// the README's calibration walk-through. Plays an irisel-synth eye and front
// recording (filmed with the default 1.5 s dwells), gives them their roles
// in the gaze panel, and writes PNG pictures of the window in each view
// mode, during a calibration (the mouse held on the calibration screen while
// a target dwells) and in the running view with the graphs after it; then a
// guided calibration with its validation, fed frame by frame from the
// physical synthetic rig (the movies paused), the validation line on the
// calibration panel and the browser listing the stored accuracy.
#include "app/appgaze.h"
#include "gaze/gazeservices.h"
#include "media/capture/capturelayer.h"
#include "settings/settings.h"
#include "ui/ownedservices.h"
#include "app/bddwidget.h"
#include "app/calibrationsprite.h"
#include "app/gazecfgview.h"
#include "app/liveapiview.h"
#include "liveapi/liveapi.h"
#include "gaze/queuedtypes.h"
#include "media/framepublisher.h"
#include "media/moviereader.h"
#include "ui/cfgsubmenu.h"
#include "ui/menuconfig.h"
#include "ui/writercfgview.h"
#include "media/recordings.h"
#include "ui/sprite.h"
#include "ui/uiresources.h"

#include "app/calibrationcfgview.h"
#include "app/guidedcalibrationsprite.h"
#include "app/insidecalibrationsprite.h"
#include "synthetic/syntheticrig.h"

#include <QLabel>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>
#include <QMessageBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>

#include <atomic>
#include <functional>
#include <iostream>

namespace {

constexpr qint64 kStart = 1700000000000000; // first frame of an irisel-synth recording
constexpr double kDwell = 1.5;

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

int g_width = 0; // pictures scaled to this width when set

void shoot(QWidget *widget, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    QPixmap picture = widget->grab();
    if (g_width > 0 && picture.width() > g_width)
        picture = picture.scaledToWidth(g_width, Qt::SmoothTransformation);
    if (picture.save(path))
        std::cout << path.toStdString() << std::endl;
    else
        std::cerr << "irisel-gazeshots: could not write " << path.toStdString() << std::endl;
}

void mouse(QWidget *widget, QEvent::Type type)
{
    const QPoint at = widget->rect().center();
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    UiResources::loadStyleSheet(&application); // the look irisel has
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption eyeOption("eye", "Eye movie.", "path");
    const QCommandLineOption frontOption("front", "Front movie.", "path");
    const QCommandLineOption shotsOption("shots", "Folder of the pictures.", "folder");
    const QCommandLineOption workOption("workdir", "Working folder (its Data/ holds the store).", "folder");
    const QCommandLineOption sizeOption("size", "Window size.", "WxH", "1600x900");
    const QCommandLineOption widthOption("width", "Scale the pictures down to this width.", "pixels");
    parser.addOptions({eyeOption, frontOption, shotsOption, workOption, sizeOption, widthOption});
    parser.process(application);
    g_width = parser.value(widthOption).toInt();
    const QString eye = QFileInfo(parser.value(eyeOption)).absoluteFilePath();
    const QString front = QFileInfo(parser.value(frontOption)).absoluteFilePath();
    const QString shots = QFileInfo(parser.value(shotsOption)).absoluteFilePath();
    if (!QFileInfo::exists(eye) || !QFileInfo::exists(front) || parser.value(shotsOption).isEmpty())
        parser.showHelp(2);
    QDir().mkpath(shots);
    if (parser.isSet(workOption)) {
        QDir().mkpath(parser.value(workOption));
        QDir::setCurrent(parser.value(workOption));
    }
    QDir().mkpath(QStringLiteral("Data"));
    Yx::registerMediaTypes();
    registerQueuedTypes();
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));

    // As the program makes them: settings (kept in the working folder),
    // services, the gaze side, the window.
    Settings settings(QStringLiteral("gazeshots.ini"));
    settings.load();
    OwnedServices owned(&settings, Yx::Capture::Backends());
    GazeServices gaze;
    gaze.library.open();
    // The network API on any free port: filming never takes the real one.
    LiveApi api(&gaze.session, owned.services().sources, owned.services().recordings);
    LiveApi::Config apiConfig;
    apiConfig.port = 0;
    api.apply(apiConfig);
    AppGaze window(owned.services(), &gaze.session, &gaze.feed);
    window.gazeView()->addSection(new LiveApiView(&api));
    window.setWindowTitle(QStringLiteral("Irisel 6.07"));
    window.resize(size.value(0).toInt() > 0 ? size.value(0).toInt() : 1600,
                  size.value(1).toInt() > 0 ? size.value(1).toInt() : 900);
    window.show();
    window.openFile(eye, QStringLiteral("avi"));
    window.openFile(front, QStringLiteral("avi"));
    if (window.publishers().size() != 2) {
        std::cerr << "irisel-gazeshots: the movies could not be opened" << std::endl;
        return 1;
    }
    window.gazeView()->chooseSource(Information::FRONT, window.publishers().at(1).name);
    window.gazeView()->chooseSource(Information::EYE, window.publishers().at(0).name);
    std::atomic<qint64> frontTs{0};
    Sprite *frontSprite = window.findSpriteByRole(Information::FRONT);
    Sprite *eyeSprite = window.findSpriteByRole(Information::EYE);
    QObject::connect(frontSprite->publisher().publisher.data(), &Yx::FramePublisher::onFrame, &window,
                     [&frontTs](Yx::Frame frame) { frontTs = frame.timestamp.value(); }, Qt::DirectConnection);
    auto seconds = [&frontTs] { return double(frontTs.load() - kStart) / 1e6; };

    // The gaze panel: the "Appli" page of the configuration menu.
    window.menuConfig()->tabs()->setCurrentWidget(window.menuConfig()->appliPage());
    pause(1500);
    shoot(&window, shots, QStringLiteral("31-view-free.png"));
    window.setViewMode(AppGaze::ERGONOMIC);
    pause(800);
    shoot(&window, shots, QStringLiteral("32-view-ergonomic.png"));
    window.setViewMode(AppGaze::MINIMUM);
    pause(500);
    shoot(&window, shots, QStringLiteral("33-view-minimum.png"));
    window.setViewMode(AppGaze::FREE);
    window.gazeView()->zoneBox()->click();
    pause(300);
    window.gazeView()->zoneBox()->click();

    // The calibration: the screen waits for the eye's reference picture,
    // then the wearer looks at each target while the mouse is held.
    window.gazeView()->calibrateButton()->click();
    if (!waitFor([&] { return gaze.session.state() == GazeSession::TARGET_SEARCH; }, 10000)) {
        std::cerr << "irisel-gazeshots: no eye reference picture" << std::endl;
        return 1;
    }
    shoot(&window, shots, QStringLiteral("34-calibration-start.png"));
    auto *eyeReader = qobject_cast<Yx::MovieReader *>(eyeSprite->publisher().publisher.data());
    auto *frontReader = qobject_cast<Yx::MovieReader *>(frontSprite->publisher().publisher.data());
    eyeReader->seekFrame(-1);
    frontReader->seekFrame(-1);
    waitFor([&] { return frontTs.load() > 0 && seconds() < 0.5; }, 10000);
    QWidget *screen = window.calibrationSprite()->screen();
    for (int k = 0; k < 9; ++k) {
        waitFor([&] { return seconds() >= k * kDwell + 0.35; }, 15000);
        mouse(screen, QEvent::MouseButtonPress);
        waitFor([&] { return seconds() >= k * kDwell + 0.9; }, 15000);
        if (k == 4)
            shoot(&window, shots, QStringLiteral("35-calibration-target.png"));
        waitFor([&] { return seconds() >= k * kDwell + 1.3; }, 15000);
        mouse(screen, QEvent::MouseButtonRelease);
    }
    window.gazeView()->calibrateButton()->click();
    window.gazeView()->graphBox(PUPIL)->click();
    window.gazeView()->graphBox(GAZE)->click();
    window.setViewMode(AppGaze::RUNNING);
    pause(3000);
    shoot(&window, shots, QStringLiteral("36-view-running-graphs.png"));
    window.setViewMode(AppGaze::ERGONOMIC);
    pause(1500);
    shoot(&window, shots, QStringLiteral("37-after-calibration.png"));
    window.viewDatabaseAction()->trigger();
    pause(500);
    if (window.browser())
        shoot(window.browser(), shots, QStringLiteral("38-database.png"));
    window.closeBrowser();

    // Both cameras recording, seen on the recorder page.
    window.setViewMode(AppGaze::FREE);
    window.menuConfig()->tabs()->setCurrentWidget(window.menuConfig()->recorderPage());
    window.menuConfig()->recorderPage()->setFolder(QDir::current().absoluteFilePath(QStringLiteral("recordings")));
    window.recordAllAction()->trigger();
    pause(2500);
    shoot(&window, shots, QStringLiteral("39-recorder-recording.png"));
    owned.services().recordings->stopAll();

    // A file dialog in the window's style, and the About box.
    QFileDialog dialog(&window, QStringLiteral("Calibration file"), QDir::currentPath(),
                       QStringLiteral("Calibration Files (*.bin)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(760, 460);
    dialog.show();
    pause(500);
    shoot(&dialog, shots, QStringLiteral("40-file-dialog.png"));
    dialog.close();
    window.showAbout();
    pause(300);
    if (window.aboutBox())
        shoot(window.aboutBox(), shots, QStringLiteral("41-about.png"));
    // The guided calibration: the session shows its targets by itself; the
    // wearer (the physical rig, rendered here) looks at each after a short
    // latency. The movies pause so the session hears only this wearer.
    eyeReader->pause();
    frontReader->pause();
    pause(300);
    SyntheticRig::Params rigParams;
    rigParams.kind = SyntheticRig::PHYSICAL;
    rigParams.seed = 3;
    const SyntheticRig rig(rigParams);
    gaze.session.setFrontFieldOfView(rig.frontFieldOfView());
    cv::Point2d shown(0.5, 0.5), looked = shown;
    double now = 0, shownAt = -10;
    int shownIndex = -1;
    bool validating = false;
    QObject::connect(&gaze.session, &GazeSession::guidedTarget, &window,
                     [&](int index, int, QPointF position, bool validation) {
                         looked = shown;
                         shown = cv::Point2d(position.x(), position.y());
                         shownAt = now;
                         shownIndex = index;
                         validating = validation;
                     });
    if (!window.startGuidedCalibration()) {
        std::cerr << "irisel-gazeshots: the guided calibration did not start" << std::endl;
        return 1;
    }
    bool calibrationShot = false, validationShot = false;
    for (int i = 0; gaze.session.guidedPhase() != GazeSession::NOT_GUIDED && i < 60 * 30; ++i) {
        now = i / 30.0;
        const Yx::time_stamp stamp(kStart + 3600000000LL + qint64(i) * 1000000 / 30);
        const cv::Point2d eyeOn = now - shownAt < 0.2 ? looked : shown;
        gaze.session.processEyeFrame(rig.renderEye(rig.lookingAt(now, eyeOn), std::uint32_t(i)), stamp);
        if (gaze.session.state() & GazeSession::TARGET_SEARCH)
            gaze.session.processFrontFrame(rig.renderFront(rig.lookingAt(now, shown), std::uint32_t(i)), stamp);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!calibrationShot && !validating && shownIndex == 5 && now - shownAt > 0.8) {
            shoot(&window, shots, QStringLiteral("42-guided-calibration.png"));
            calibrationShot = true;
        }
        if (!validationShot && validating && shownIndex == 2 && now - shownAt > 0.8) {
            shoot(&window, shots, QStringLiteral("43-guided-validation.png"));
            validationShot = true;
        }
    }
    pause(300);
    shoot(&window, shots, QStringLiteral("44-validation-result.png"));
    if (GuidedCalibrationSprite *guided = window.guidedSprite())
        QMetaObject::invokeMethod(guided->screen(), "closeRequested");
    window.setViewMode(AppGaze::ERGONOMIC);
    window.menuConfig()->tabs()->setCurrentWidget(window.menuConfig()->appliPage());
    pause(800);
    shoot(&window, shots, QStringLiteral("45-validation-line.png"));
    std::cout << "validation: " << window.calibrationView()->accuracyLabel()->text().toStdString() << std::endl;
    window.viewDatabaseAction()->trigger();
    pause(500);
    if (window.browser())
        shoot(window.browser(), shots, QStringLiteral("46-database-accuracy.png"));
    window.closeBrowser();

    // The gaze of the recording computed afterwards, from the Data menu.
    window.recordingGazeAction()->trigger();
    if (RecordingGazeWindow *recording = window.recordingGazeWindow()) {
        recording->setRecording(eye, front, QDir::current().absoluteFilePath(QStringLiteral("recording-gaze")));
        QEventLoop loop;
        QObject::connect(recording, &RecordingGazeWindow::runFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        recording->run();
        loop.exec();
        pause(300);
        shoot(recording, shots, QStringLiteral("47-gaze-for-a-recording.png"));
    }
    return 0;
}
