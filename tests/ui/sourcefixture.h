#pragma once

// Sources for the editor tests: a movie file opened as a panel would open it.

#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/publisher.h"
#include "ui/moviesource.h"

#include <QDir>
#include <QFileInfo>
#include <QSharedPointer>

namespace fixture {

// The movie at `path` with its ".yxf" beside it when there is one.
inline Publisher moviePublisher(const QString &path, const QString &name,
                                Information::Information_role role = Information::NONE)
{
    Publisher publisher;
    openMovieSource(path, &publisher, nullptr);
    publisher.name = name;
    if (publisher.information)
        publisher.information->role = role;
    return publisher;
}

} // namespace fixture
