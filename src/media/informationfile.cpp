/*
 * Copies a movie's details once at construction and prints them as HTML lines, so later changes to
 * the MovieFile do not show. The remembered variant appends the last-used line through withMemory.
 */
#include "media/informationfile.h"

#include "media/moviefile.h"

#include <QTextStream>

InformationFile::InformationFile(const QSharedPointer<MovieFile> &file) : Information(Information::FILE), file(file)
{
    if (!file)
        return;
    name = file->name;
    moviePath = file->moviePath;
    sideFilePath = file->sideFilePath;
    fps = file->fps;
    width = file->width;
    height = file->height;
    frameCount = file->frameCount;
    sideFileOpen = file->sideFileOpen;
    created = file->created;
    identifier = moviePath;
}

QString InformationFile::description() const
{
    QString text;
    QTextStream out(&text);
    out << "Type : Movie file <br>";
    out << "Name : " << name << " <br>";
    out << "Timestamps available : " << (sideFilePath.isEmpty() ? "no" : "yes") << " <br>";
    out << "Format : " << width << "x" << height << " [" << fps << "fps] <br>";
    // The length is frames divided by rate: 900 frames at 30 fps prints 30s. With a null movie
    // both values are -1, which prints 1.
    out << "Length : " << double(frameCount) / fps << "s. <br>";
    out << "Created : " << informationDateText(created) << " <br>";
    out.flush();
    return text;
}

// Builds the shared virtual base with FILE | MEMORY, which overrides the kinds both parents pass.
InformationMemoryFile::InformationMemoryFile(const QSharedPointer<MovieFile> &file, const QDateTime &lastUsed)
    : Information(Information::FILE | Information::MEMORY), InformationFile(file), InformationMemory(lastUsed)
{
}

QString InformationMemoryFile::description() const
{
    return withMemory(InformationFile::description());
}
