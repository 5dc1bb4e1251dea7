#pragma once

// Damage done to an AVI movie on disk the way disks and killed recorders do
// it, for the tests of reading damaged movies.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

namespace avidamage {

struct Chunk
{
    qint64 at = 0;   // the chunk's header
    qint64 size = 0; // the picture's bytes, header and padding not counted
    qint64 end() const { return at + 8 + size + (size & 1); }
};

// The picture chunks of a movie in file order: "00dc" headers after the
// start of the picture list whose bytes begin a JPEG picture, or (other
// codecs) that end where another chunk or the file begins.
inline QVector<Chunk> pictureChunks(const QByteArray &movie)
{
    QVector<Chunk> chunks;
    int from = movie.indexOf("movi");
    while (from >= 0 && (from = movie.indexOf("00dc", from)) >= 0) {
        Chunk chunk;
        chunk.at = from;
        for (int i = 3; from + 8 <= movie.size() && i >= 0; --i)
            chunk.size = (chunk.size << 8) | quint8(movie[from + 4 + i]);
        const bool jpeg =
            from + 10 <= movie.size() && quint8(movie[from + 8]) == 0xff && quint8(movie[from + 9]) == 0xd8;
        const QByteArray after = chunk.end() <= movie.size() ? movie.mid(int(chunk.end()), 4) : QByteArray("none");
        const bool followed = after.isEmpty() || after == "00dc" || after == "ix00" || after == "idx1" || after == "RIFF";
        if (jpeg || followed) {
            chunks << chunk;
            from = int(chunk.end());
        } else {
            from += 4;
        }
    }
    return chunks;
}

enum Damage {
    PICTURE_ZEROED,   // the picture's bytes zeroed, its chunk header kept
    CHUNK_ZEROED,     // header and picture zeroed
    INDEX_CUT,        // everything after the last picture cut off (a recorder killed before its close)
};

// Zeroes `count` bytes from `at`.
inline bool zero(const QString &path, qint64 at, qint64 count)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(at) && file.write(QByteArray(int(count), '\0')) == count;
}

// Does `damage` to picture `index` of the movie (INDEX_CUT: to the movie's end).
inline bool damage(const QString &path, Damage kind, int index)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QVector<Chunk> chunks = pictureChunks(file.readAll());
    file.close();
    if (index < 0 || index >= chunks.size())
        return false;
    const Chunk &chunk = chunks[index];
    switch (kind) {
    case PICTURE_ZEROED: return zero(path, chunk.at + 8, chunk.size);
    case CHUNK_ZEROED: return zero(path, chunk.at, 8 + chunk.size);
    case INDEX_CUT: return QFile::resize(path, chunks.last().end());
    }
    return false;
}

} // namespace avidamage
