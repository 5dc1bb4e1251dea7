#pragma once

#include "media/information.h"
#include "media/informationmemory.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class MovieFile;

// Description of a movie file source; copies the movie's details at creation.
// A null movie gives empty strings, -1 numbers, false and a null date.
class InformationFile : public virtual Information
{
public:
    explicit InformationFile(const QSharedPointer<MovieFile> &file);
    QString description() const override;
    QSize frameSize() const override { return width > 0 && height > 0 ? QSize(width, height) : QSize(); }

    QString name;
    QString moviePath;    // also the identifier
    QString sideFilePath; // empty when the movie has no side file
    double fps = -1;
    int width = -1;
    int height = -1;
    int frameCount = -1;
    bool sideFileOpen = false;
    QDateTime created;
    QSharedPointer<MovieFile> file;
};

// A movie from the "Last videos opened" list, with the date it was last used.
class InformationMemoryFile : public InformationFile, public InformationMemory
{
public:
    InformationMemoryFile(const QSharedPointer<MovieFile> &file, const QDateTime &lastUsed);
    QString description() const override;
};
