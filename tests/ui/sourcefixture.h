#pragma once

// Sources for the editor tests: a movie file opened as a panel would open it.

#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/publisher.h"

#include <QDir>
#include <QFileInfo>
#include <QSharedPointer>

namespace fixture {

// The movie at `path` with its ".yxf" beside it when there is one.
inline Publisher moviePublisher(const QString &path, const QString &name,
                                Information::Information_role role = Information::NONE)
{
    const QFileInfo info(path);
    const QString side = info.dir().filePath(info.completeBaseName() + QStringLiteral(".yxf"));
    auto file = QSharedPointer<MovieFile>::create(path, QFileInfo::exists(side) ? side : QString());
    auto information = QSharedPointer<InformationFile>::create(file);
    information->role = role;
    Publisher publisher;
    publisher.name = name;
    publisher.information = information;
    publisher.publisher = QSharedPointer<Yx::MovieReader>::create(file);
    return publisher;
}

} // namespace fixture
