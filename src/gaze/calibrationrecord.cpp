/*
 * Converts a calibration record to and from its "#"-separated ten-field text, and moves its
 * reference image and samples to and from raw side files. The parsing constructor builds a
 * complete record or none and then optionally reads the side files. toText can write those files
 * before producing the text. Sizes and counts read from text are checked against limits before any
 * file is read or allocated. Copies deep-copy the image, so two records never share pixels.
 */
#include "gaze/calibrationrecord.h"
#include "gaze/logging.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>

#include <opencv2/core.hpp>

#include <utility>

namespace {

constexpr int fieldCount = 10;
const QChar separator('#');

bool toNumber(const QString &text, int *out)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok)
        *out = value;
    return ok;
}

// Image sizes are written unsigned: a negative size read from a damaged store
// comes back as a number above INT_MAX, which must read as the same size again
// rather than make the whole record unreadable.
bool toSize(const QString &text, int *out)
{
    if (toNumber(text, out))
        return true;
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (ok)
        *out = int(value);
    return ok;
}

} // namespace

CalibrationRecord::CalibrationRecord(const QString &text, bool readFrame, bool readSamples)
{
    // Pieces as successive reads up to each "#": a trailing "#" ends the last
    // piece rather than starting an eleventh.
    QStringList pieces = text.split(separator);
    // "a#...#j#" splits into eleven pieces, the last empty, leaving ten. Text that is itself empty
    // splits into one empty piece and ends with none.
    if (pieces.last().isEmpty())
        pieces.removeLast();

    if (!text.isEmpty()) {
        // Parsing into a temporary record means a damaged text leaves this one fully default,
        // never half filled.
        CalibrationRecord parsed;
        bool ok = pieces.size() == fieldCount;
        if (ok) {
            parsed.id = pieces[0];
            parsed.name = pieces[1];
            parsed.framePath = pieces[4];
            parsed.samplesPath = pieces[9];
            ok = toSize(pieces[2], &parsed.frameWidth) && toSize(pieces[3], &parsed.frameHeight)
                && toNumber(pieces[5], &parsed.refX) && toNumber(pieces[6], &parsed.refY)
                && toNumber(pieces[7], &parsed.spare) && toNumber(pieces[8], &parsed.sampleCount);
        }
        if (ok)
            *this = std::move(parsed);
        else
            qCDebug(lcGaze) << "Calibration record is damaged:" << text.left(200);
    }

    // Side files are read even after a failed parse. With default fields their paths are empty, so
    // the reads return false at once.
    if (readFrame)
        readFrameFile();
    if (readSamples)
        readSamplesFile();
}

CalibrationRecord::CalibrationRecord(const CalibrationRecord &other)
    : id(other.id)
    , name(other.name)
    , frameWidth(other.frameWidth)
    , frameHeight(other.frameHeight)
    , framePath(other.framePath)
    , refX(other.refX)
    , refY(other.refY)
    , spare(other.spare)
    , sampleCount(other.sampleCount)
    , samplesPath(other.samplesPath)
    , frame(other.frame.clone())
    , samples(other.samples)
{
}

CalibrationRecord &CalibrationRecord::operator=(const CalibrationRecord &other)
{
    if (this != &other) {
        // Assignment copies through the copy constructor and then moves, so the image is cloned
        // here too.
        CalibrationRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

QString CalibrationRecord::framePathFor(const QString &id)
{
    return QStringLiteral("Data/") + id + QStringLiteral("_Fr.bin");
}

QString CalibrationRecord::samplesPathFor(const QString &id)
{
    return QStringLiteral("Data/") + id + QStringLiteral("_Sa.bin");
}

QString CalibrationRecord::toText(bool writeFrame, bool writeSamples) const
{
    // The check comes before any file write, so a refused record writes nothing.
    if (id.contains(separator) || name.contains(separator))
        return QString();
    if (writeFrame)
        writeFrameFile();
    if (writeSamples)
        writeSamplesFile();
    QString text;
    text += id + separator;
    text += name + separator;
    // Sizes are written unsigned; toSize reads negatives back through that form.
    text += QString::number(uint(frameWidth)) + separator;
    text += QString::number(uint(frameHeight)) + separator;
    text += framePath + separator;
    text += QString::number(refX) + separator;
    text += QString::number(refY) + separator;
    text += QString::number(spare) + separator;
    text += QString::number(sampleCount) + separator;
    // Every field, the last included, is followed by "#", as the parser expects.
    text += samplesPath + separator;
    return text;
}

void CalibrationRecord::setFrame(const QString &path, const cv::Mat &image, bool writeNow)
{
    // Any other image format leaves the record unchanged.
    if (image.channels() != 1 || image.depth() != CV_8U)
        return;
    frame = image.clone();
    frameWidth = image.cols;
    frameHeight = image.rows;
    framePath = path;
    if (writeNow)
        writeFrameFile();
}

bool CalibrationRecord::readFrameFile()
{
    // A zero area or an empty path means the record has no image file, which is not treated as
    // damage.
    if (framePath.isEmpty() || qint64(frameWidth) * frameHeight == 0)
        return false;
    if (frameWidth < 0 || frameHeight < 0 || qint64(frameWidth) * frameHeight > maxFramePixels) {
        qCDebug(lcGaze) << "Calibration record has an impossible image size:" << frameWidth << "x" << frameHeight;
        return false;
    }
    // The frame is allocated as zeros before the file is opened. A missing or short file therefore
    // leaves zeros at the right size, and the result is false.
    frame = cv::Mat::zeros(frameHeight, frameWidth, CV_8UC1);
    QFile file(framePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = qint64(frameWidth) * frameHeight;
    return file.read(reinterpret_cast<char *>(frame.data), size) == size;
}

bool CalibrationRecord::readSamplesFile()
{
    // A zero count or empty path means no samples file, which is not treated as damage.
    if (samplesPath.isEmpty() || sampleCount == 0)
        return false;
    if (sampleCount < 0 || sampleCount > maxSampleCount) {
        qCDebug(lcGaze) << "Calibration record has an impossible sample count:" << sampleCount;
        return false;
    }
    const qint64 count = qint64(sampleCount) * 5;
    // Zero-filled first, so ints missing from a short file stay 0.
    samples.assign(std::size_t(count), 0);
    QFile file(samplesPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(count * 4);
    // Only whole 4-byte ints are converted. With sampleCount 2 the read asks for 40 bytes; a
    // 38-byte file gives 9 ints, the tenth stays 0, and the result is false.
    const qint64 whole = bytes.size() / 4;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (qint64 i = 0; i < whole; ++i)
        samples[std::size_t(i)] = qFromLittleEndian<qint32>(data + 4 * i);
    return whole == count;
}

bool CalibrationRecord::writeFrameFile() const
{
    if (framePath.isEmpty() || frame.empty() || frame.type() != CV_8UC1)
        return false;
    // The stored size must match the image, or the file would not read back at that size.
    if (qint64(frameWidth) * frameHeight == 0 || frameWidth != frame.cols || frameHeight != frame.rows)
        return false;
    QSaveFile file(framePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Rows are written one at a time because a Mat row may be padded beyond its cols bytes.
    for (int row = 0; row < frame.rows; ++row)
        file.write(reinterpret_cast<const char *>(frame.ptr(row)), frame.cols);
    return file.commit();
}

bool CalibrationRecord::writeSamplesFile() const
{
    // The count written in the text must describe exactly the samples in memory.
    if (samplesPath.isEmpty() || sampleCount < 0 || std::size_t(sampleCount) * 5 != samples.size())
        return false;
    QByteArray bytes(int(samples.size() * 4), Qt::Uninitialized);
    auto *data = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint32>(samples[i], data + 4 * i);
    QSaveFile file(samplesPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    return file.commit();
}
