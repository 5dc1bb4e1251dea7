#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

namespace cv {
class Mat;
}

namespace Yx {

// The pictures of an AVI movie (MJPG, or a codec VideoDecoder decodes),
// numbered by their place in the
// container: from its indexes (the OpenDML standard indexes, else the AVI 1.0
// index), or, when the indexes are missing or do not fit the file (a
// recording whose process died), from the sequence of its picture chunks.
// A stretch of the file that holds no chunk (zeroed or overwritten) is
// stepped over to the next picture chunk and counted as the pictures that
// fit in it, each of them lost; a picture whose bytes are damaged keeps its
// number. So picture i is always the i-th picture recorded, whatever was
// damaged before it, and pairs with line i of the movie's side file.
//
// Reading is stateless for MJPG (positioned reads): any thread may read any
// picture. The pictures of other codecs depend on the ones before them: they
// are decoded from the nearest key picture on, by one decoder that keeps its
// place between reads (so playing in order decodes each picture once), under
// a lock; a picture whose chain from its key picture is damaged is reported
// damaged.
class AviIndex
{
public:
    enum Source { NONE, INDEX, CHUNKS };
    enum Read { PICTURE, DAMAGED, TOO_LARGE };

    struct Picture
    {
        qint64 offset = -1; // of the picture's bytes; -1: lost in a damaged stretch
        quint32 size = 0;
        bool key = true; // decodes on its own
    };

    AviIndex();
    ~AviIndex();
    AviIndex(const AviIndex &) = delete;
    AviIndex &operator=(const AviIndex &) = delete;

    // Reads the layout of the AVI movie at `path`. False when it is not an AVI
    // file whose first video stream is MJPG or of a codec VideoDecoder knows
    // (such movies are read otherwise).
    bool open(const QString &path);
    bool isOpen() const { return m_fd >= 0; }

    int count() const { return int(m_pictures.size()); }
    const Picture &at(int index) const { return m_pictures[size_t(index)]; }
    // Pictures the headers announce (a movie cut short holds fewer).
    int announced() const { return m_announced; }
    // Pictures counted in damaged stretches (only without a usable index).
    int lost() const { return m_lost; }
    Source source() const { return m_source; }
    double fps() const { return m_fps; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The video stream's codec, four ASCII bytes ("MJPG", "H264", ...).
    QString codec() const { return QString::fromLatin1(m_codec, 4); }

    // Decodes picture `index` into `image` (three channels, BGR; one grey
    // channel with `grey`, straight from a JPEG's luma). DAMAGED when
    // it was lost, cannot be read or is not a whole JPEG picture; TOO_LARGE
    // when its header declares more than `maxSide` pixels on a side (it is
    // then not decoded). `why` gets a few words on what was wrong.
    Read read(int index, cv::Mat &image, int maxSide, QString *why = nullptr, bool grey = false) const;

private:
    Read readJpeg(const std::vector<unsigned char> &bytes, cv::Mat &image, int maxSide, QString *why, bool grey) const;
    Read readDecoded(int index, cv::Mat &image, int maxSide, QString *why) const;
    bool readBytes(int index, std::vector<unsigned char> &bytes) const;
    bool startsPicture(const unsigned char *bytes, size_t size) const;
    bool hasStartCode() const;
    bool isMjpeg() const;
    quint32 minimumPictureBytes() const;
    bool readAt(qint64 at, void *data, qint64 size) const;
    bool parseHeaders();
    bool readSuperIndex();
    bool readOldIndex();
    void scanChunks();
    qint64 resync(qint64 from, qint64 end) const;
    bool isPictureChunk(const char id[4]) const;

    int m_fd = -1;
    qint64 m_fileSize = 0;
    std::vector<Picture> m_pictures;
    Source m_source = NONE;
    int m_announced = 0;
    int m_lost = 0;
    double m_fps = 0;
    int m_width = 0;
    int m_height = 0;
    int m_stream = -1;   // number of the video stream ("00dc" for 0)
    qint64 m_superIndex = -1; // the video stream's "indx" data
    quint32 m_superIndexSize = 0;
    qint64 m_oldIndex = -1; // "idx1" data
    quint32 m_oldIndexSize = 0;
    std::vector<std::pair<qint64, qint64>> m_moviLists; // data start and end of each "movi" list
    char m_codec[4] = {'M', 'J', 'P', 'G'};

    // Decoding of other codecs (readDecoded), under m_decodeLock.
    struct Decoding;
    mutable std::mutex m_decodeLock;
    mutable std::unique_ptr<Decoding> m_decoding;
};

} // namespace Yx
