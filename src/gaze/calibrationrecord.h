#pragma once

#include <QString>

#include <opencv2/core/mat.hpp>

#include <vector>

// One saved calibration: the text record kept in the store under its id, and
// two side files of raw bytes, the reference eye image (frameWidth x
// frameHeight grey bytes, row after row) and the samples (sampleCount x 5
// signed 32-bit little-endian ints: time, xEye, yEye, xScreen, yScreen).
// File errors are not reported: a missing or short file reads as zeros, an
// unwritable one is skipped.
class CalibrationRecord
{
public:
    // A new record: empty texts, zero numbers, no image, no samples.
    CalibrationRecord() = default;
    // Parses the text form (a damaged text gives a new record), then reads
    // the side files when asked.
    explicit CalibrationRecord(const QString &text, bool readFrame = false, bool readSamples = false);
    // Copies every field, the image pixels and the samples.
    CalibrationRecord(const CalibrationRecord &other);
    CalibrationRecord &operator=(const CalibrationRecord &other);
    CalibrationRecord(CalibrationRecord &&) = default;
    CalibrationRecord &operator=(CalibrationRecord &&) = default;

    // The text form, ten fields each followed by "#"; empty when the id or
    // the name contains "#", and then no file is written either.
    QString toText(bool writeFrame = false, bool writeSamples = false) const;

    // Takes a copy of a one-channel 8-bit image as the reference image.
    void setFrame(const QString &path, const cv::Mat &image, bool writeNow);

    // True when the whole file was read or written.
    bool readFrameFile();
    bool readSamplesFile();
    bool writeFrameFile() const;
    bool writeSamplesFile() const;

    // The side files the record of `id` uses under "Data/".
    static QString framePathFor(const QString &id);
    static QString samplesPathFor(const QString &id);

    // Largest side files read back; a record claiming more is damaged.
    static constexpr int maxFramePixels = 4096 * 4096;
    static constexpr int maxSampleCount = 1000000;

    QString id;          // capture time, ms since 1970-01-01 UTC, decimal
    QString name;        // "Nameless" when captured
    int frameWidth = 0;
    int frameHeight = 0;
    QString framePath;
    int refX = 0;        // pupil centre at capture, eye-image pixels
    int refY = 0;
    int spare = 0;       // always 0 when captured, carried unchanged
    int sampleCount = 0;
    QString samplesPath;

    cv::Mat frame;               // CV_8UC1, frameHeight x frameWidth
    std::vector<qint32> samples; // five ints per sample
};
