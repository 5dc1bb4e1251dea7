// irisel-viewer: the window shell on its own. Connect cameras, movies and
// network cameras from the explorer, adjust and record them from the
// configuration menu. Cameras are the V4L2 ones and those described by
// IRISEL_VIRTUAL_CAMERAS.
#include "gaze/queuedtypes.h"
#include "media/capture/capturelayer.h"
#include "media/frame.h"
#include "settings/settings.h"
#include "ui/app.h"
#include "ui/ownedservices.h"
#include "ui/uiresources.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Both names are set before settings are loaded, so anything that relies on QCoreApplication's
    // names sees them.
    QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::organisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(Settings::application));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Irisel window shell: every source in a floating panel."));
    parser.addHelpOption();
    QCommandLineOption framed(QStringLiteral("framed"), QStringLiteral("Keep the window manager's frame."));
    QCommandLineOption normal(QStringLiteral("normal"), QStringLiteral("Start as a normal window, not maximised."));
    parser.addOption(framed);
    parser.addOption(normal);
    parser.addPositionalArgument(QStringLiteral("movies"), QStringLiteral("Movie files to open at start."),
                                 QStringLiteral("[movie...]"));
    // QCommandLineParser::process prints the help or an error and exits on --help or an unknown
    // option.
    parser.process(application);

    UiResources::loadStyleSheet(&application);
    Yx::registerMediaTypes();
    registerQueuedTypes();

    Settings settings;
    settings.load();
    int code = 0;
    {
        OwnedServices owned(&settings,
                            Yx::Capture::Backends::standard(qEnvironmentVariable("IRISEL_VIRTUAL_CAMERAS")));
        App window(owned.services());
        // The window is frameless unless --framed is given.
        if (!parser.isSet(framed))
            window.setWindowFlag(Qt::FramelessWindowHint, true);
        if (parser.isSet(normal))
            window.resize(1280, 800), window.show();
        else
            window.showMaximized();
        window.openFilesLater(parser.positionalArguments());
        code = application.exec();
    }
    // Saved only after the event loop has ended and the window is gone.
    settings.save();
    return code;
}
