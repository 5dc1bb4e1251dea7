#pragma once

// What the window-shell tests share: a working folder of their own with a
// real movie in "Samples", settings kept in that folder, virtual cameras as
// the only cameras, and helpers to find widgets and wait for them.

#include "../media/moviefixture.h"
#include "../media/virtualcameras.h"

#include "settings/settings.h"
#include "media/frame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
        QCoreApplication::setOrganizationName(QString::fromLatin1(PersistedSettings::settingsOrganisation));
        QCoreApplication::setApplicationName(QString::fromLatin1(PersistedSettings::settingsApplication));
        Yx::registerMediaTypes();
        QDir(m_dir.path()).mkpath(QStringLiteral("Samples"));
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        backend = installVirtualBackend();
        return fixture::writeMovie(moviePath(), 12, 25.0);
    }
    ~ShellFixture()
    {
        if (!m_previous.isEmpty())
            QDir::setCurrent(m_previous);
    }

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
    void clearSettings() { QSettings().clear(); }

    std::shared_ptr<Yx::Capture::VirtualBackend> backend;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
