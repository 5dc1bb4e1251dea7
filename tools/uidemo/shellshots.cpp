// Films the window shell for tools/screenshot (not product code): the whole
// window with its three menus open, on each explorer page, then a source's
// configuration page. Cameras are the default virtual pair, movies come
// from the working folder's "Samples", streams from a frame server run in
// this process on 127.0.0.1.
#include "gaze/queuedtypes.h"
#include "media/capture/capturelayer.h"
#include "settings/settings.h"
#include "media/recordings.h"
#include "ui/ownedservices.h"
#include "frameserver/frameserver.h"
#include "media/frame.h"
#include "media/information.h"
#include "ui/app.h"
#include "ui/devicesexsubmenu.h"
#include "ui/filesexsubmenu.h"
#include "ui/ipinput.h"
#include "ui/listobjectwidget.h"
#include "ui/menuconfig.h"
#include "ui/menuexplorer.h"
#include "ui/shrinkablewidget.h"
#include "ui/spritescfgsubmenu.h"
#include "ui/streamexsubmenu.h"
#include "ui/uiresources.h"
#include "ui/writercfgview.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

bool shoot(QWidget *widget, const QString &folder, const QString &name)
{
    const QRect area = widget->frameGeometry();
    const QPixmap shot = widget->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file = QDir(folder).filePath(name);
    const QString temporary = file + QStringLiteral(".part");
    if (shot.isNull() || !shot.save(temporary, "PNG") || (QFile::exists(file) && !QFile::remove(file)) ||
        !QFile::rename(temporary, file)) {
        std::fprintf(stderr, "irisel-shellshots: could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
    return true;
}

// Selects the first row of `list` whose text starts with `text`.
bool selectRow(ListObjectWidget *list, const QString &text)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().startsWith(text)) {
            list->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("workdir"), QStringLiteral("Working folder (holds Samples)."), QStringLiteral("folder")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size WxH."), QStringLiteral("size"),
                      QStringLiteral("1600x900")});
    parser.addOption(
        {QStringLiteral("shots"), QStringLiteral("Write the screenshots here and quit."), QStringLiteral("folder")});
    parser.process(application);
    // Changing the working folder here, before settings are loaded and services are built, makes
    // any relative path opened later resolve against the folder given with --workdir.
    if (parser.isSet(QStringLiteral("workdir")))
        QDir::setCurrent(parser.value(QStringLiteral("workdir")));
    // Settings of this run only: the user's own stay untouched.
    QTemporaryDir settingsDir;
    // Points user-scope native settings at a temporary folder that is deleted when main returns;
    // this must run before Settings::load() below creates any settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // The organisation and application names choose the settings file's name inside the redirected
    // path, so they are set before any settings are read.
    QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::organisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(Settings::application));
    UiResources::loadStyleSheet(&application);
    Yx::registerMediaTypes();
    registerQueuedTypes();

    // The in-process frame server serves two virtual cameras at 640x480, which the streams page
    // finds in the first step of the script.
    FrameServer::Options options;
    options.cameras = 2;
    options.width = 640;
    options.height = 480;
    FrameServer *server = nullptr;
    // Tries first ports 3400, 3402 and so on up to 3498, which is 50 candidates, and keeps the
    // first server whose start() succeeds; failed candidates are deleted, and if none starts,
    // server stays null and the stream search is skipped.
    for (quint16 port = 3400; port < 3500 && !server; port += 2) {
        options.firstPort = port;
        auto *candidate = new FrameServer(options);
        if (candidate->start())
            server = candidate;
        else
            delete candidate;
    }

    // "1600x900" splits into {"1600", "900"}; a missing part gives an empty string, which toInt()
    // turns into 0, so "1280" alone yields a 1280x0 window.
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    Settings settings;
    settings.load();
    // The rig's two cameras, virtual.
    OwnedServices owned(&settings, Yx::Capture::Backends::standard(QStringLiteral("default")));
    App window(owned.services());
    // A frameless window at (0,0) makes frameGeometry(), the area shoot() grabs, equal to exactly
    // the window's own pixels.
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setGeometry(0, 0, size.value(0).toInt(), size.value(1).toInt());
    window.show();

    MenuExplorer *explorer = window.menuExplorer();
    // The folder is empty when --shots is absent; the script then still runs, but shot() writes
    // nothing and no close step is added, so the window stays open.
    const QString folder = parser.value(QStringLiteral("shots"));
    QDir().mkpath(folder);
    int failures = 0;
    // Every step captures locals by reference, so each of them (window, owned, recordings,
    // failures, server) must outlive application.exec(); they do, since all live in main.
    auto shot = [&](const QString &name) {
        if (!folder.isEmpty() && !shoot(&window, folder, name))
            ++failures;
    };

    // The script: each step runs a while after the one before, so that pictures arrive.
    QList<std::function<void()>> steps;
    steps << [&] {
        explorer->tabs()->setCurrentWidget(explorer->devicesPage());
        if (selectRow(explorer->devicesPage()->camerasList(), QStringLiteral("EyeCamera")))
            explorer->connectSelected();
        explorer->tabs()->setCurrentWidget(explorer->filesPage());
        if (selectRow(explorer->filesPage()->filesList(), QStringLiteral("front")))
            explorer->connectSelected();
        if (server) {
            IpAddress address;
            address.parse(QStringLiteral("127.0.0.1:%1").arg(options.firstPort));
            explorer->streamsPage()->ipInput()->setAddress(address);
            explorer->streamsPage()->search();
            QElapsedTimer waited;
            waited.start();
            // Pumps events for at most 50 ms per pass while the search runs, giving up after 15 s
            // so a search that never ends cannot stall the script.
            while (explorer->streamsPage()->isSearching() && waited.elapsed() < 15000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            explorer->tabs()->setCurrentWidget(explorer->streamsPage());
            // Row 1 is connected only when the list holds at least two rows; otherwise no stream
            // is opened.
            if (explorer->streamsPage()->streamsList()->count() > 1) {
                explorer->streamsPage()->streamsList()->setCurrentRow(1);
                explorer->connectSelected();
            }
        }
    };
    // Leaves the devices page showing FrontCamera with its first format selected, for the shot in
    // the next step.
    steps << [&] {
        explorer->tabs()->setCurrentWidget(explorer->devicesPage());
        selectRow(explorer->devicesPage()->camerasList(), QStringLiteral("FrontCamera"));
        explorer->devicesPage()->formatsList()->setCurrentRow(0);
    };
    steps << [&] { shot(QStringLiteral("11-explorer-devices.png")); };
    steps << [&] {
        explorer->tabs()->setCurrentWidget(explorer->filesPage());
        selectRow(explorer->filesPage()->filesList(), QStringLiteral("eye"));
    };
    steps << [&] { shot(QStringLiteral("12-explorer-files.png")); };
    steps << [&] {
        explorer->tabs()->setCurrentWidget(explorer->streamsPage());
        explorer->streamsPage()->parametersSection()->expand();
        explorer->streamsPage()->streamsList()->setCurrentRow(0);
    };
    steps << [&] { shot(QStringLiteral("13-explorer-streams.png")); };
    // Opens the configuration of whatever publisher the window lists first; with none open nothing
    // changes, and the following shot is still taken.
    steps << [&] {
        const QList<Publisher> open = window.publishers();
        if (!open.isEmpty())
            window.menuConfig()->showConfigFor(open.first().name);
    };
    steps << [&] { shot(QStringLiteral("14-source-configuration.png")); };
    // Needs a second open publisher; with fewer, the next shot shows the previous configuration
    // page again.
    steps << [&] {
        const QList<Publisher> open = window.publishers();
        if (open.size() > 1)
            window.menuConfig()->showConfigFor(open.at(1).name);
    };
    steps << [&] { shot(QStringLiteral("15-movie-configuration.png")); };
    // Recordings go to a temporary folder that is removed after exec() returns, so the run leaves
    // no recording behind.
    QTemporaryDir recordings;
    steps << [&] {
        WriterCfgView *recorder = window.menuConfig()->recorderPage();
        window.menuConfig()->tabs()->setCurrentWidget(recorder);
        recorder->setFolder(recordings.path());
        const QList<Publisher> open = window.publishers();
        if (open.size() > 1)
            recorder->startRecording(open.at(1).name);
    };
    steps << [&] { shot(QStringLiteral("21-recorder.png")); };
    // The recording ends before the window closes (closing during one asks first).
    steps << [&] { owned.services().recordings->stopAll(); };
    // Closing the only window ends application.exec() under Qt's default
    // quit-on-last-window-closed rule.
    if (!folder.isEmpty())
        steps << [&] { window.close(); };

    int index = 0;
    QTimer timer;
    // One step every 1200 ms: the first step runs 1.2 s after start, and with --shots the
    // fifteenth and last (the close) runs at 18 s. Once the list is used up the timer stops
    // itself.
    timer.setInterval(1200);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (index < steps.size())
            steps[index++]();
        else
            timer.stop();
    });
    timer.start();
    const int code = application.exec();
    // The server is deleted only after the event loop has ended, so the stream it serves stays up
    // for every step.
    delete server;
    // A non-zero exit code from the event loop takes precedence; otherwise any failed shot gives
    // 1.
    return code != 0 ? code : (failures > 0 ? 1 : 0);
}
