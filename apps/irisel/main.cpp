// irisel: the eye-tracking application. With no rig plugged in, the eye and
// front cameras are virtual cameras playing the synthetic rig's recordings
// (filmed into Samples/synthetic on the first run); real cameras are listed
// beside them.
#include "app/appgaze.h"
#include "app/gazecfgview.h"
#include "app/liveapiview.h"
#include "app/startup.h"
#include "gaze/gazeservices.h"
#include "gaze/queuedtypes.h"
#include "liveapi/liveapi.h"
#include "media/capture/capturelayer.h"
#include "media/frame.h"
#include "settings/settings.h"
#include "ui/ownedservices.h"
#include "ui/uiresources.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <opencv2/core/utility.hpp>


// Parses the command line, loads the settings and picks the cameras. It then builds the services,
// the API and the window inside one inner scope and runs the event loop there. The settings are
// saved only after that scope has ended. Returns 2 on a bad --api-port, else the event loop's exit
// code.
int main(int argc, char *argv[])
{
    qDebug() << "Loading..";
    // The application object must exist before the parser processes the arguments and before the
    // style sheet or any widget is made.
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::organisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(Settings::application));
    cv::setUseOptimized(true);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Irisel: eye tracking with a head-mounted eye and front camera."));
    parser.addHelpOption();
    const QCommandLineOption framed(QStringLiteral("framed"), QStringLiteral("Keep the window manager's frame."));
    const QCommandLineOption normal(QStringLiteral("normal"), QStringLiteral("Start as a normal window, not maximised."));
    const QCommandLineOption samples(QStringLiteral("samples"),
                                     QStringLiteral("Folder of the virtual cameras' recordings (default Samples/synthetic)."),
                                     QStringLiteral("folder"), QStringLiteral("Samples/synthetic"));
    const QCommandLineOption noRig(QStringLiteral("no-virtual"), QStringLiteral("Real cameras only."));
    const QCommandLineOption apiPort(QStringLiteral("api-port"),
                                     QStringLiteral("The network API's request port for this run (0: any free port; "
                                                    "the log says which)."),
                                     QStringLiteral("port"));
    const QCommandLineOption calibration(QStringLiteral("calibration"),
                                         QStringLiteral("Use the stored calibration a key file names, as Data > "
                                                        "Import file does."),
                                         QStringLiteral("key file"));
    parser.addOptions({framed, normal, samples, noRig, apiPort, calibration});
    parser.addPositionalArgument(QStringLiteral("movies"), QStringLiteral("Movie files to open at start."),
                                 QStringLiteral("[movie...]"));
    // process() handles --help itself and ends the program on an unknown option or a missing
    // option value, so the code below sees only options it declared.
    parser.process(application);
    // -1 means no port was given for this run. 0 is a real value (any free port), so the range
    // check admits 0 through 65535.
    int portForRun = -1;
    if (parser.isSet(apiPort)) {
        bool ok = false;
        portForRun = parser.value(apiPort).toInt(&ok);
        // toInt leaves ok false on text such as "80a". Text such as "70000" parses but is out of
        // range. Both end with exit code 2 before the settings are loaded or any service is made.
        if (!ok || portForRun < 0 || portForRun > 65535) {
            qCritical().noquote() << "irisel: --api-port takes a port number from 0 to 65535.";
            return 2;
        }
    }

    UiResources::loadStyleSheet(&application);
    Yx::registerMediaTypes();
    registerQueuedTypes();

    Settings settings;
    settings.load();

    // The cameras: those IRISEL_VIRTUAL_CAMERAS describes, else the synthetic
    // rig's, beside the real ones.
    QStringList problems;
    if (settings.wasDamaged())
        problems << settings.takeDamageNote();
    // A non-empty IRISEL_VIRTUAL_CAMERAS wins over the synthetic rig and over --no-virtual. rig
    // becomes true without prepareVirtualRig being called, so connectRigCameras still runs once
    // the window is up.
    QString cameras = qEnvironmentVariable("IRISEL_VIRTUAL_CAMERAS").trimmed();
    bool rig = !cameras.isEmpty();
    // --no-virtual only skips preparing the rig. With the variable empty, cameras stays empty and
    // rig stays false.
    if (cameras.isEmpty() && !parser.isSet(noRig)) {
        QString error;
        rig = prepareVirtualRig(parser.value(samples), &cameras, &error);
        // A rig that cannot be prepared does not stop the start. The error is logged now and shown
        // in the window after the event loop starts, together with any settings damage note.
        if (!rig) {
            qDebug().noquote() << error;
            problems << error;
        }
    }

    // Kept outside the inner scope so the event loop's result survives the destruction of
    // everything in it and can be returned after the settings are saved.
    int code = 0;
    {
        // Destroyed in reverse: the window (it keeps its zone and model type
        // in the settings), the gaze side, then the other services.
        OwnedServices owned(&settings, Yx::Capture::Backends::standard(cameras));
        GazeServices gaze;
        gaze.library.open();
        // The network API: experiment software reads the gaze and drives the recordings.
        LiveApi api(&gaze.session, owned.services().sources, owned.services().recordings);
        LiveApi::Config apiConfig;
        apiConfig.enabled = settings.liveApiEnabled();
        apiConfig.address = settings.liveApiAddress();
        apiConfig.port = settings.liveApiPort();
        // A port given for this run turns the API on even when the settings have it off. For
        // example, --api-port 0 gives enabled true and port 0.
        if (portForRun >= 0) {
            apiConfig.enabled = true;
            apiConfig.port = portForRun;
        }
        // `C` starts the guided calibration the user set up in the window.
        api.setGuidedPlan([&settings, &gaze] {
            // Evaluated each time the plan is asked for, so it uses the points and dwell current
            // then. The dwell is stored in milliseconds and passed in seconds: 1500 becomes 1.5.
            // gaze is declared before api and settings lives outside the scope, so both outlive
            // the references this lambda holds.
            return gaze.session.guidedPlanFor(settings.guidedPoints(), settings.guidedDwellMs() / 1000.0);
        });
        api.apply(apiConfig);
        AppGaze window(owned.services(), &gaze.session, &gaze.feed);
        window.gazeView()->addSection(new LiveApiView(&api, portForRun >= 0 ? nullptr : &settings));
        window.setWindowTitle(QStringLiteral("Irisel 6.07"));
        if (!parser.isSet(framed))
            window.setWindowFlag(Qt::FramelessWindowHint, true);
        // --normal gives a 1280 by 800 window. Otherwise the window is shown and then maximised.
        if (parser.isSet(normal)) {
            window.resize(1280, 800);
            window.show();
        } else {
            window.show();
            window.showMaximized();
        }
        // Zero-delay single shots run once the event loop has started, after the window is shown.
        // Because the window is the timer's context, the lambda, which holds the window by
        // reference, is dropped if the window goes first.
        if (rig)
            QTimer::singleShot(0, &window, [&window] { connectRigCameras(&window); });
        if (parser.isSet(calibration))
            window.importCalibrationFrom(QFileInfo(parser.value(calibration)).absoluteFilePath());
        // problems is captured by value, so the lambda keeps its own copy of the list for when it
        // runs.
        QTimer::singleShot(0, &window, [&window, problems] { window.tellStartupProblems(problems); });
        window.openFilesLater(parser.positionalArguments());
        code = application.exec();
    }
    // Runs after the inner scope closes, so the window and all services are already destroyed. A
    // bad --api-port returns earlier, before anything is loaded or saved.
    settings.save();
    return code;
}
