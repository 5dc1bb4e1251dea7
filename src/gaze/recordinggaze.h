#pragma once

#include "gaze/calibrationaccuracy.h"
#include "gaze/fixations.h"
#include "vision/calibrationmodel.h"

#include <QJsonObject>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <vector>

class FrameInput;
namespace cv {
class Mat;
}

// The gaze of a recording computed afterwards: an eye movie and a front movie
// recorded together (each with its ".yxf" side file of time stamps) are read
// frame by frame, the pupil searched in every eye frame as the live session
// does, the calibration target looked for in every front frame; the
// calibration dwells (the target still for a while) are found, fitted and
// measured, and every eye frame is mapped to a gaze point.
//
// Times given in options are seconds from the recording's first eye frame.
//
// Pairing: an eye frame is paired with the front frame whose time stamp is
// nearest its own, when that is no more than one front frame period away
// (the median interval of the front side file's stamps). An eye frame in a
// gap of the front movie, or after its end, is paired with none.
//
// Calibrations: by default every sequence of dwells (dwells with less than
// `sequenceGapSeconds` between them) is one calibration. Validation dwells are
// those given (from `validationFrom` on, or after the first
// `calibrationPoints` dwells of a sequence); without any, a calibration
// followed by another sequence is measured on that sequence, and the last one
// by leave-one-point-out over its own dwells (said as such).
class RecordingGaze
{
public:
    struct Options
    {
        QString eyeMovie;
        QString frontMovie;
        int modelType = CalibrationModel::AUTOMATIC;
        // Dwells.
        double dwellSeconds = 0.8;     // least time the target stays put
        double dwellRadiusPct = 1.0;   // ... within this distance (% of the front width) of where it is
        double settleSeconds = 0.4;    // from a dwell's start before the eye is sampled
        double sequenceGapSeconds = 3; // a pause this long between dwells starts another calibration
        int calibrationPoints = 0;     // > 0: the dwells of a sequence after the first N validate it
        double validationFrom = -1;    // >= 0: dwells starting from here validate
        // Calibrations in ranges of the recording (seconds), each fitted on
        // the dwells starting in it; empty: the sequences.
        QVector<QPair<double, double>> calibrationRanges;
        int useCalibration = 1;        // the calibration that maps (from 1)
        // Mapping.
        double timeFrom = -1, timeTo = -1; // < 0: from the start, to the end
        double fieldOfViewDeg = 0;         // the front camera's horizontal field of view (0: unknown)
        QRect eyeZone;                     // the manual eye zone (null: automatic region)
        // A stored calibration instead of the dwells.
        bool useStored = false;
        CalibrationModel::Mapping stored;
        QString storedName;
    };

    // One calibration dwell seen in the front movie.
    struct Dwell
    {
        double start = 0, end = 0; // seconds from the first eye frame
        QPointF target;            // robust position, front pixels
        std::vector<QPointF> finds;
        bool validation = false;
    };

    struct Calibration
    {
        int number = 0;            // from 1
        double from = 0, to = 0;   // seconds: first dwell's start, last dwell's end
        QVector<Dwell> dwells;     // calibration dwells
        QVector<Dwell> validation; // validation dwells
        bool fitted = false;
        QString message;           // why it is not fitted
        CalibrationModel::Mapping mapping;
        QString model;             // the model fitted, as the user reads it
        bool leaveOneOut = false;  // accuracy by leave-one-point-out
        CalibrationAccuracy accuracy;
        double driftPx = -1;       // from the first calibration (see driftFrom)
    };

    // One output row per eye frame.
    struct Row
    {
        int eyeFrame = 0;
        qint64 timestampUs = 0;
        int frontFrame = -1;  // -1: none matched
        bool searched = false; // decoded and searched
        bool hasGaze = false;
        QPointF gaze;          // front pixels
        QPointF pupil;         // sub-pixel pupil centre, eye pixels
        double confidence = 0;
        bool valid = false;
        bool inside = true;
        bool inRange = true;   // inside the time range asked for
        int calibration = 0;   // the calibration that mapped it (0: none)
    };

    enum Stage { FRONT, EYE, FITTING, WRITING };
    // Called on the running thread with the stage, frames done and in all.
    using Progress = std::function<void(Stage stage, int done, int total)>;

    explicit RecordingGaze(const Options &options);

    // Reads both movies and computes everything. False with a sentence in
    // error() when a movie cannot be read, no calibration can be fitted (or
    // the stored one is unusable), or the run was stopped.
    bool run(const Progress &progress = {}, const std::atomic<bool> *stop = nullptr);
    QString error() const { return m_error; }
    // Things the user should know that did not stop the run.
    QStringList warnings() const { return m_warnings; }

    const std::vector<Row> &rows() const { return m_rows; }
    const QVector<Calibration> &calibrations() const { return m_calibrations; }
    const QVector<Dwell> &dwells() const { return m_dwells; }
    QSize frontSize() const { return m_frontSize; }
    double frontPeriodUs() const { return m_frontPeriodUs; }
    int frontFrames() const { return int(m_front.size()); }
    // Where the time of run() went, microseconds.
    struct Timings
    {
        qint64 frontDecodeUs = 0; // reading and decoding the front movie
        qint64 finderUs = 0;      // the target finder on every front frame
        qint64 eyeDecodeUs = 0;   // reading and decoding the eye movie
        qint64 searchUs = 0;      // the pupil search on every eye frame
        qint64 fitUs = 0;         // dwells, fits, accuracy and the mapping of every frame
    };
    const Timings &timings() const { return m_timings; }
    int eyeFrames() const { return int(m_eye.size()); }
    // The gaze trace the fixations are found in (valid rows with gaze, in range).
    std::vector<Fixations::Sample> trace() const;

    // --- Results files --------------------------------------------------------
    static QString csvHeader();
    // What each column holds, for --help and the README.
    static QString csvColumnHelp();
    QString csvRow(const Row &row) const;
    // The accuracy summary (GAZE.accuracy.json).
    QJsonObject summaryJson() const;
    // The summary for the terminal, one calibration a line, then the drift.
    QStringList summaryLines() const;
    // Writes the CSV, the summary and the extras asked for to the paths
    // given (empty: not written). False with a sentence in `error`.
    bool writeCsv(const QString &path, QString *error) const;
    bool writeSummary(const QString &path, QString *error) const;
    bool writeFixations(const QString &path, const Fixations::Parameters &parameters, QString *error) const;
    // The front movie again with the gaze drawn on it (a movie of the front's
    // rate and size, Motion JPEG in AVI).
    bool writeOverlay(const QString &path, QString *error, const Progress &progress = {},
                      const std::atomic<bool> *stop = nullptr) const;
    // A heat map of the gaze over the first front frame (PNG).
    bool writeHeatmap(const QString &path, QString *error) const;

    // Every results file of a run. The CSV and its summary are always
    // written; the others when a path is given.
    struct Outputs
    {
        QString csv;
        QString fixations;
        QString overlay;
        QString heatmap;
        Fixations::Parameters fixation;
        // Degrees (> 0, with the field of view) instead of fixation.dispersionPx.
        double fixationDispersionDeg = 0;
    };
    // "GAZE.csv" -> "GAZE.accuracy.json", beside it.
    static QString summaryPathFor(const QString &csv);
    // The files `outputs` names, the CSV and its summary first.
    static QStringList targets(const Outputs &outputs);
    // Writes them all under temporary names beside their targets and puts
    // them in place only when every one was written: the targets hold their
    // earlier content or the whole new one. False with a sentence in `error`.
    bool writeResults(const Outputs &outputs, QString *error, const Progress &progress = {},
                      const std::atomic<bool> *stop = nullptr) const;

    // Where the dwells' eye samples are, given to the fit (tests): per dwell
    // the usable sub-pixel pupil centres between settle and end.
    std::vector<QPointF> dwellEyes(const Dwell &dwell) const;

private:
    struct FrontFrame
    {
        int index = 0;
        qint64 timeUs = 0;
        bool decoded = false;
        bool found = false;
        QPointF target;
    };
    struct EyeFrame
    {
        int index = 0;
        qint64 timeUs = 0;
        bool searched = false;
        bool computed = false;
        bool closed = true;
        bool valid = false;
        double confidence = 0;
        QPoint smoothed;
        QPointF pupil;
    };

    // Reads the movie at `path` picture by picture into `input`, handing
    // each (null when it could not be decoded) with its index and time to
    // `handle`; the time spent reading and handling is added to the two
    // counters. False with error() set when it cannot be read or was stopped.
    bool readMovie(FrameInput &input, const QString &path, Stage stage, qint64 *readUs, qint64 *handleUs,
                   const Progress &progress, const std::atomic<bool> *stop,
                   const std::function<void(const cv::Mat *picture, int index, qint64 timeUs)> &handle);
    bool readFront(const Progress &progress, const std::atomic<bool> *stop);
    bool readEye(const Progress &progress, const std::atomic<bool> *stop);
    void findDwells();
    void groupCalibrations();
    void fitCalibration(Calibration &calibration) const;
    bool fitMapping(int modelType, const QVector<Dwell> &dwells, CalibrationModel::Mapping *mapping,
                    QString *model, QString *message) const;
    ValidationDwell validationDwell(const Dwell &dwell, const CalibrationModel::Mapping &mapping) const;
    void mapRows();
    int matchFront(qint64 timeUs) const;
    double seconds(qint64 timeUs) const { return double(timeUs - m_originUs) / 1e6; }
    bool gazeOf(const EyeFrame &eye, const CalibrationModel::Mapping &mapping, QPointF *gaze, bool *inside) const;

    Options m_options;
    QString m_error;
    QStringList m_warnings;
    std::vector<FrontFrame> m_front;
    std::vector<EyeFrame> m_eye;
    qint64 m_originUs = 0;
    double m_frontPeriodUs = 0;
    double m_frontRate = 30;
    QSize m_frontSize;
    QVector<Dwell> m_dwells;
    QVector<Calibration> m_calibrations;
    std::vector<Row> m_rows;
    Timings m_timings;
};
