/*
 * Checks that the path is a file, then opens it as a MovieFile together with a side file when one
 * exists. On success it fills the publisher with a name, an InformationFile and a MovieReader that
 * share that one file. On failure only *error, when given, is written, and the publisher is left
 * as it was.
 */
#include "ui/moviesource.h"

#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"

#include <QDir>
#include <QFileInfo>

#include <opencv2/videoio.hpp>

bool openMovieSource(const QString &path, Publisher *publisher, QString *error)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("The file %1 does not exist.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // The side path keeps the folder and complete base name and puts ".yxf" in place of the last
    // suffix: "/v/clip.a.mp4" gives "/v/clip.a.yxf". An empty string is passed when that file does
    // not exist.
    const QString side = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".yxf");
    auto file = QSharedPointer<MovieFile>::create(info.absoluteFilePath(), QFileInfo::exists(side) ? side : QString());
    if (!file->isOpen()) {
        if (error) {
            *error = QStringLiteral("The file %1 could not be read as a movie.").arg(info.fileName());
            // The movie's own problem text, when there is one, is added after the sentence.
            if (!file->movieProblem.isEmpty())
                *error += QLatin1Char(' ') + file->movieProblem;
        }
        return false;
    }
    auto information = QSharedPointer<InformationFile>::create(file);
    publisher->name = information->name;
    publisher->information = information;
    publisher->publisher = QSharedPointer<Yx::MovieReader>::create(file);
    publisher->region = QRect();
    return true;
}
