/*
 * Makes sure the store's folder exists, creating it along with any missing parents, before the
 * store or its side files are written.
 */
#include "gaze/datafolder.h"
#include "gaze/logging.h"

#include "store/keyvaluestore.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

bool prepareDataFolder()
{
    const QString folder = QString::fromLatin1(KeyValueStore::folder());
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder)) {
        qCDebug(lcGaze).noquote() << "Could not create the folder" << folder;
        return false;
    }
    return true;
}
