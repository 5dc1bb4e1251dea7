/*
 * Prepares the fallback virtual rig and connects the rig's cameras. prepareVirtualRig films the
 * eye and front recordings with the synthetic-rig program only when either one is missing. While
 * it waits, it blocks its caller in a local event loop so that a notice window keeps painting, and
 * it then builds the camera description from the two paths. connectRigCameras opens a panel for
 * each rig camera listed on the explorer's devices page.
 */
#include "app/startup.h"

#include "gaze/logging.h"

#include "app/appgaze.h"
#include "ui/devicesexsubmenu.h"
#include "ui/listobjectwidget.h"
#include "ui/menuexplorer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>


// The candidates are tried in this order: beside the executable, ../synth, ../apps/synth, then the
// PATH. canonicalFilePath resolves the ".." and any links, so the returned path contains neither.
QString findSynthProgram()
{
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString &candidate : {here + QStringLiteral("/irisel-synth"), here + QStringLiteral("/../synth/irisel-synth"),
                                     here + QStringLiteral("/../apps/synth/irisel-synth")}) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("irisel-synth"));
}

bool prepareVirtualRig(const QString &folder, QString *cameras, QString *error)
{
    const QDir dir(folder);
    const QString eye = dir.absoluteFilePath(QStringLiteral("eye.avi"));
    const QString front = dir.absoluteFilePath(QStringLiteral("front.avi"));
    // When both files are present, filming is skipped entirely and the existing recordings are
    // reused as they are.
    if (!QFileInfo::exists(eye) || !QFileInfo::exists(front)) {
        const QString synth = findSynthProgram();
        if (synth.isEmpty()) {
            if (error)
                *error = QStringLiteral("irisel-synth was not found beside irisel nor on the PATH: the virtual rig's "
                                        "cameras are missing. Plug in the rig's cameras, or build irisel-synth.");
            return false;
        }
        qCInfo(lcGaze).noquote() << QStringLiteral("Filming the synthetic rig into %1 (first run)...").arg(folder);
        // Said in a window of its own while it lasts (about a minute), not a
        // black screen.
        std::unique_ptr<QLabel> notice;
        // Only a QApplication can create widgets; under a plain QCoreApplication the filming runs
        // without a notice.
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            notice = std::make_unique<QLabel>(
                QStringLiteral("Preparing the virtual cameras' footage (first run only, about a minute)...\n\n"
                               "The synthetic rig is being filmed into %1.")
                    .arg(QFileInfo(folder).absoluteFilePath()));
            notice->setObjectName(QStringLiteral("PreparingNotice"));
            notice->setWindowTitle(QStringLiteral("Irisel"));
            notice->setAlignment(Qt::AlignCenter);
            notice->setMargin(32);
            // Closing the notice must not end the application, which may have no other window open
            // yet.
            notice->setAttribute(Qt::WA_QuitOnClose, false);
            notice->show();
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QEventLoop waiting; // the notice is painted while the footage is filmed
        QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &waiting,
                         &QEventLoop::quit);
        // errorOccurred can also arrive while the program is still running, so the loop ends only
        // once the program has stopped. This also covers a failed start, after which finished is
        // not emitted.
        QObject::connect(&process, &QProcess::errorOccurred, &waiting, [&waiting, &process] {
            if (process.state() == QProcess::NotRunning)
                waiting.quit();
        });
        process.start(synth, {QStringLiteral("--output"), folder});
        // A failed start can report its error inside start() itself, before the loop is running to
        // be quit; without this check, exec would then wait forever.
        if (process.state() != QProcess::NotRunning)
            waiting.exec();
        notice.reset();
        // Success needs a normal exit with code 0 and both recordings present afterwards.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !QFileInfo::exists(eye) ||
            !QFileInfo::exists(front)) {
            if (error)
                *error = QStringLiteral("The synthetic rig could not be filmed into %1: the virtual rig's cameras "
                                        "are missing. Start Irisel in a folder you can write to, or give --samples "
                                        "a folder that can be written.")
                             .arg(QFileInfo(folder).absoluteFilePath());
            return false;
        }
    }
    // Commas and semicolons separate the description's fields.
    if (eye.contains(QLatin1Char(',')) || eye.contains(QLatin1Char(';'))) {
        if (error)
            *error = QStringLiteral("The folder %1 cannot be described to the virtual cameras.").arg(folder);
        return false;
    }
    // With the folder /tmp/r, the eye entry becomes "…=/tmp/r/eye.avi,grey,640x480,30fps" and the
    // front entry uses /tmp/r/front.avi.
    if (cameras)
        *cameras = QStringLiteral("USB2.0 Camera=%1,grey,640x480,30fps;FHD Camera=%2,colour,1280x720,30fps")
                       .arg(eye, front);
    return true;
}

int connectRigCameras(AppGaze *window)
{
    DevicesExSubmenu *page = window->menuExplorer()->devicesPage();
    ListObjectWidget *cameras = page->camerasList();
    int opened = 0;
    // Each label opens at most once. The first row with that exact text is handed to handleDrop,
    // and the search stops there whether or not the drop succeeded, so the result is 0, 1 or 2.
    for (const QString &label : {QStringLiteral("EyeCamera"), QStringLiteral("FrontCamera")}) {
        for (int row = 0; row < cameras->count(); ++row) {
            if (cameras->item(row)->text() != label)
                continue;
            if (window->menuExplorer()->handleDrop(label, row, cameras))
                ++opened;
            break;
        }
    }
    return opened;
}
