// Calibration records: the text kept in the store and the two side files
// (reference image, samples). Input: the record's text, a line end, then
// the bytes of both side files. Any text and any files read without harm,
// and a record that was read writes a text that reads back the same.
#include "fuzzsupport.h"

#include "gaze/calibrationrecord.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>

namespace {

QString folder;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool sameFields(const CalibrationRecord &a, const CalibrationRecord &b)
{
    return a.id == b.id && a.name == b.name && a.frameWidth == b.frameWidth && a.frameHeight == b.frameHeight
        && a.framePath == b.framePath && a.refX == b.refX && a.refY == b.refY && a.spare == b.spare
        && a.sampleCount == b.sampleCount && a.samplesPath == b.samplesPath;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    // One folder per process, so that parallel fuzzing jobs do not share files.
    folder = QDir(Fuzz::fuzzTempPath()).filePath(QStringLiteral("irisel-fuzz-record-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int lineEnd = input.indexOf('\n');
    const QString text = QString::fromUtf8(input.left(lineEnd < 0 ? input.size() : lineEnd));
    const QByteArray files = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    CalibrationRecord record(text);
    // The side files are ours, whatever paths the text names.
    const QString framePath = folder + QStringLiteral("/frame.bin");
    const QString samplesPath = folder + QStringLiteral("/samples.bin");
    writeFile(framePath, files);
    writeFile(samplesPath, files);
    CalibrationRecord withFiles = record;
    withFiles.framePath = framePath;
    withFiles.samplesPath = samplesPath;
    if (withFiles.readFrameFile())
        FUZZ_CHECK(withFiles.frame.cols == withFiles.frameWidth && withFiles.frame.rows == withFiles.frameHeight);
    if (withFiles.readSamplesFile())
        FUZZ_CHECK(qint64(withFiles.samples.size()) == qint64(withFiles.sampleCount) * 5);

    // A record that was read (or a new one) survives being written and read again.
    const QString written = record.toText();
    if (!written.isEmpty()) {
        const CalibrationRecord again(written);
        FUZZ_CHECK(sameFields(again, record));
    }

    // What was read from the files is written back whole and reads back the same.
    // (Large images only cost time: the path is the same.)
    if (!withFiles.frame.empty() && withFiles.frame.total() <= (1u << 20) && withFiles.writeFrameFile()) {
        CalibrationRecord back = withFiles;
        back.frame.release();
        FUZZ_CHECK(back.readFrameFile());
        FUZZ_CHECK(cv::countNonZero(back.frame != withFiles.frame) == 0);
    }
    if (!withFiles.samples.empty() && withFiles.writeSamplesFile()) {
        CalibrationRecord back = withFiles;
        back.samples.clear();
        FUZZ_CHECK(back.readSamplesFile());
        FUZZ_CHECK(back.samples == withFiles.samples);
    }
    return 0;
}
