#include "app/startup.h"

#include "gaze/logging.h"

#include "app/appgaze.h"
#include "ui/devicesexsubmenu.h"
#include "ui/listobjectwidget.h"
#include "ui/menuexplorer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>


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
    if (!QFileInfo::exists(eye) || !QFileInfo::exists(front)) {
        const QString synth = findSynthProgram();
        if (synth.isEmpty()) {
            if (error)
                *error = QStringLiteral("irisel-synth was not found: no virtual cameras.");
            return false;
        }
        qCInfo(lcGaze).noquote() << QStringLiteral("Filming the synthetic rig into %1 (first run)...").arg(folder);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(synth, {QStringLiteral("--output"), folder});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
            !QFileInfo::exists(eye) || !QFileInfo::exists(front)) {
            if (error)
                *error = QStringLiteral("The synthetic rig could not be filmed into %1.").arg(folder);
            return false;
        }
    }
    // Commas and semicolons separate the description's fields.
    if (eye.contains(QLatin1Char(',')) || eye.contains(QLatin1Char(';'))) {
        if (error)
            *error = QStringLiteral("The folder %1 cannot be described to the virtual cameras.").arg(folder);
        return false;
    }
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
