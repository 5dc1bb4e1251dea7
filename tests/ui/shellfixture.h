#pragma once

// What the window-shell tests share: a working folder of their own with a
// real movie in "Samples", settings kept in that folder, virtual cameras as
// the only cameras, the services a window is handed, and helpers to find
// widgets and wait for them.

#include "../media/moviefixture.h"
#include "../media/virtualcameras.h"

#include "media/capture/capturelayer.h"
#include "media/frame.h"
#include "settings/settings.h"
#include "ui/ownedservices.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <functional>
#include <memory>

// Answers the next modal dialog of type T with `answer` once it shows.
template <typename T> void answerNextDialog(std::function<void(T *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

class ShellFixture
{
public:
    // Movie "clip.avi" (12 flat pictures, 64 x 48, 25 fps) in <folder>/Samples.
    bool setUp()
    {
        if (!m_dir.isValid())
            return false;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::organisation));
        QCoreApplication::setApplicationName(QString::fromLatin1(Settings::application));
        Yx::registerMediaTypes();
        QDir(m_dir.path()).mkpath(QStringLiteral("Samples"));
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        backend = makeVirtualBackend();
        return fixture::writeMovie(moviePath(), 12, 25.0);
    }
    ~ShellFixture()
    {
        owned.reset();
        if (!m_previous.isEmpty())
            QDir::setCurrent(m_previous);
    }

    // The services of a new window (the window before goes first): settings
    // read from this folder, the virtual cameras of `backend`.
    AppServices newServices()
    {
        owned.reset();
        settings = std::make_unique<Settings>(settingsPath());
        settings->load();
        owned = std::make_unique<OwnedServices>(settings.get(), only(backend));
        return owned->services();
    }
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    QString folder() const { return m_dir.path(); }
    QString moviePath() const { return m_dir.filePath(QStringLiteral("Samples/clip.avi")); }
    // A file with a movie's suffix that no decoder reads.
    QString brokenMoviePath() const
    {
        const QString path = m_dir.filePath(QStringLiteral("broken.avi"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("RIFF\0\0\0\0not a movie at all", 26);
        return path;
    }
    // Forgets every setting written so far (a fresh run).
    void clearSettings()
    {
        QFile::remove(settingsPath());
        QSettings().clear(); // the sources opened lately
    }

    std::shared_ptr<Yx::Capture::VirtualBackend> backend;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<OwnedServices> owned;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
