// irisel-viewer: the window shell on its own. Connect cameras, movies and
// network cameras from the explorer, adjust and record them from the
// configuration menu. Cameras are the V4L2 ones and those described by
// IRISEL_VIRTUAL_CAMERAS.
#include "app/queuedtypes.h"
#include "app/settings.h"
#include "media/frame.h"
#include "ui/app.h"
#include "ui/uiresources.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(PersistedSettings::settingsOrganisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(PersistedSettings::settingsApplication));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Irisel window shell: every source in a floating panel."));
    parser.addHelpOption();
    QCommandLineOption framed(QStringLiteral("framed"), QStringLiteral("Keep the window manager's frame."));
    QCommandLineOption normal(QStringLiteral("normal"), QStringLiteral("Start as a normal window, not maximised."));
    parser.addOption(framed);
    parser.addOption(normal);
    parser.addPositionalArgument(QStringLiteral("movies"), QStringLiteral("Movie files to open at start."),
                                 QStringLiteral("[movie...]"));
    parser.process(application);

    UiResources::loadStyleSheet(&application);
    Yx::registerMediaTypes();
    registerQueuedTypes();

    App window;
    if (!parser.isSet(framed))
        window.setWindowFlag(Qt::FramelessWindowHint, true);
    if (parser.isSet(normal))
        window.resize(1280, 800), window.show();
    else
        window.showMaximized();
    for (const QString &movie : parser.positionalArguments()) {
        const QFileInfo info(movie);
        QMetaObject::invokeMethod(&window, "openFile", Qt::QueuedConnection, Q_ARG(QString, info.absoluteFilePath()),
                                  Q_ARG(QString, info.suffix()));
    }
    return application.exec();
}
