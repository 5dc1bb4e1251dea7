#pragma once

#include "gaze/calibrationaccuracy.h"
#include "gaze/calibrationrecord.h"
#include "media/frame.h"
#include "media/timestamp.h"
#include "vision/calibrationmodel.h"
#include "vision/eye.h"

#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSharedPointer>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class CalibrationFinder;
class CalibrationLibrary;
class Visage;

// The gaze workflow without a window: the pupil worker, the target finder and
// the calibration model, the workflow state, the calibration run (reference
// picture, points and their samples, fit, save), the mapping of every later
// pupil result to a gaze point, and the stored calibrations taken back.
//
// Frames come by role through a plain interface. submitEyeFrame and
// submitFrontFrame are for live sources: callable from any thread (a camera's
// own), they hand the frame to the worker, or drop it while the worker is
// busy. processEyeFrame and processFrontFrame search on the calling thread and
// have every result and signal out before they return: a test or a program
// reading files feeds frames one at a time, as fast as it likes.
//
// Results leave by signal on the session's thread. The pupil result and its
// gaze point are computed once, on the worker right after the search, and
// come back to the session's thread in one step (eyeResultReady is that same
// result, on the worker's thread, for consumers that cannot wait).
//
// Workflow state (flags): TARGET_SEARCH 1 (front frames go to the target
// finder), GAZE_OUTPUT 2 (pupil results are mapped to gaze points), SAMPLING 8
// (eye and target samples go to the calibration model), STARTING 16 (a
// calibration waits for its eye reference picture). The values that occur
// are 0, 16, 1, 9, 11 and 2, and 3 while a validation measures the gaze.
//
// A guided calibration shows its targets by itself: the session says where
// (guidedTarget, fractions of the calibration screen), opens each point once
// the eye has settled and closes it at the end of its dwell, all from the
// eye frames' time stamps, so frames fed one at a time from a file or a test
// drive it exactly as a live camera does. A validation shows further targets
// the fit never saw and measures the gaze on them (CalibrationAccuracy).
class GazeSession : public QObject
{
    Q_OBJECT

public:
    enum GazeState : int { TARGET_SEARCH = 1, GAZE_OUTPUT = 2, SAMPLING = 8, STARTING = 16 };

    // Told to the user when a calibration ends without being kept.
    static const char *const notSavedText;

    // One eye frame's result.
    struct EyeResult
    {
        Visage_::Eye eye;       // smoothed: centre, glint and radius over the recent open results
        Visage_::Eye searched;  // the search's own result for this frame
        Yx::time_stamp time;    // the frame's time stamp
        bool hasGaze = false;
        QPoint gaze;            // front-image pixels, when hasGaze
        QSize eyeSize;          // the eye frame's size in pixels
        QSize frontSize;        // the last front frame's size (empty before one came): gaze's frame
        QPointF gazeF;          // the same, not rounded
        bool outside = false;   // the pupil lies outside the calibrated area
    };

    // A guided calibration and its validation.
    struct GuidedPlan
    {
        int points = 16;           // 9, 13, 16 or 25 calibration targets
        int validationPoints = 8;  // 4 to 12
        double dwell = 1.5;        // seconds each target is shown
        double settle = 0.4;       // seconds from a target's start before samples are taken
        int modelType = CalibrationModel::AUTOMATIC; // the model fitted
        bool validate = true;      // a validation right after the calibration
        QSize screen;              // calibration-screen pixels (the points' origins); may be empty
    };
    enum GuidedPhase : int { NOT_GUIDED = 0, GUIDED_CALIBRATION = 1, GUIDED_VALIDATION = 2 };
    static QVector<int> guidedPointCounts() { return {9, 13, 16, 25}; }
    // Calibration targets as fractions of the screen (8% to 92% both ways),
    // in the order shown: no long jumps. Unknown counts give 16.
    static QVector<QPointF> guidedPositions(int count);
    // Validation targets (fractions of the screen), none a calibration
    // position of any count, some near the edges; `count` clamped to 4..12.
    static QVector<QPointF> validationPositions(int count);
    // The search's sub-pixel pupil centre (frame pixels).
    static QPointF subPixelCentre(const Visage_::Eye &eye);

    // Recorded results carried by a movie's frames (its frame-data pairs).
    struct RecordedMark
    {
        int kind = 0;   // overlay shape kind: 2 pupil, 3 gaze
        bool closed = false;
        int x = 0;
        int y = 0;
        int openness = 100; // x 100
        bool outside = false; // gaze outside the calibrated area
    };

    // `library` (may be null: nothing is stored then) keeps the calibrations.
    explicit GazeSession(CalibrationLibrary *library = nullptr, QObject *parent = nullptr);
    ~GazeSession() override;

    // --- Frames --------------------------------------------------------------
    // Any thread. False when the frame was dropped: the worker is busy, or
    // (front) no target is being looked for.
    bool submitEyeFrame(const cv::Mat &image, Yx::time_stamp time);
    bool submitFrontFrame(const cv::Mat &image, Yx::time_stamp time);
    // The session's thread: the search runs here; results are out on return.
    void processEyeFrame(const cv::Mat &image, Yx::time_stamp time);
    void processFrontFrame(const cv::Mat &image, Yx::time_stamp time);

    // The manual eye zone (inclusive corners, eye-image pixels); a null
    // rectangle searches the automatic region. Any thread.
    void setEyeZone(const QRect &zone);
    QRect eyeZone() const;

    int state() const { return m_state.load(); }
    CalibrationModel *model() const { return m_model.data(); }
    QSharedPointer<CalibrationModel> sharedModel() const { return m_model; }
    CalibrationLibrary *library() const { return m_library; }
    Visage *visage() const { return m_visage.get(); }
    CalibrationFinder *finder() const { return m_finder.get(); }

    // --- Last results (any thread) -------------------------------------------
    bool hasEye() const;
    Visage_::Eye lastEye() const;
    Yx::time_stamp lastEyeTime() const;
    bool hasGaze() const;
    QPoint lastGaze() const;
    Yx::time_stamp lastGazeTime() const;
    // The results published with an eye frame (x, y, radius, closed,
    // openness x 100, shape kind 2) and with a front frame (gaze x, gaze y,
    // closed, shape kind 3); empty until there is a result.
    std::vector<Yx::frame_data> eyeFrameData() const;
    std::vector<Yx::frame_data> frontFrameData() const;
    // Frames dropped because a worker was still busy with an earlier one.
    qint64 eyeFramesDropped() const { return m_eyeDropped.load(); }
    // Size of the last front frame given to the session (empty before one came).
    QSize frontFrameSize() const;
    qint64 frontFramesDropped() const { return m_frontDropped.load(); }
    // Milliseconds of `time` on the calibration samples' clock (from the
    // session's start; it moves to a recording's clock when that lies far away).
    qint64 sampleTime(Yx::time_stamp time);

    // --- Calibration ------------------------------------------------------------
    // Starts a calibration: the points are cleared (the mapping in use is kept
    // aside), STARTING until the next eye result gives the reference picture.
    void startCalibration();
    bool isCalibrating() const { return m_calibrating; }
    // The wearer looks at a target: a press on the calibration screen at
    // `position` opens a point (when the screen is `armed`) and samples flow.
    // False, with nothing done, while the reference picture is awaited.
    bool openPoint(const QPoint &position, bool armed);
    // The press ends: the point is closed. False while STARTING.
    bool closePoint();
    // Points closed in this calibration.
    int pointCount() const { return m_pointCount; }
    // The record of the calibration being made (or last made).
    const CalibrationRecord &record() const { return m_record; }
    // Ends the calibration: fits the model from its points and saves it. A
    // calibration that cannot be fitted keeps the mapping in use before and
    // saves nothing. GAZE_OUTPUT afterwards, whatever happened. True when
    // fitted and saved; `message` (may be null) gets the sentence for the
    // user otherwise.
    bool finishCalibration(QString *message = nullptr);
    // Drops the calibration: nothing is fitted or stored, the mapping and the
    // state in use before it come back.
    void abandonCalibration();

    // --- Stored calibrations ------------------------------------------------------
    // Makes the calibration stored under `key` the one in use (GAZE_OUTPUT).
    bool useStoredCalibration(const QString &key);
    // Makes `record` the model's calibration (its samples file is read when
    // none are loaded); false, changing nothing, when it holds no usable samples.
    bool applyCalibrationRecord(CalibrationRecord &record);
    // The calibration in use when the program last ended (its points, with
    // their eye centre, and for a two-dimensional model the targets of its
    // `details`) in use again: fitted, GAZE_OUTPUT; its validation figures
    // come back with it when they were measured on the same model type.
    // False, changing nothing, when the points cannot be fitted.
    // `id`: its key in the store, when it was stored there; a validation of
    // it is then stored with it (an id the store does not hold is ignored).
    bool resumeCalibration(const QVector<CalibrationPoint> &points, const QPoint &eyeCentre,
                           const CalibrationDetails &details = CalibrationDetails(), const QString &id = QString());
    // The store key of the calibration in use; empty when it is not stored.
    QString calibrationId() const { return m_detailsId; }
    // "Import file": the key file's stored calibration taken into use.
    // False (tell the user CalibrationLibrary::notValidText) otherwise.
    bool importKeyFile(const QString &path);

    // --- Guided calibration and validation ------------------------------------------
    // Starts a guided calibration (a calibration whose targets the session
    // shows and whose points it opens and closes itself), then, when the plan
    // says so and the fit succeeded, a validation. False (nothing started)
    // for a plan out of range.
    bool startGuidedCalibration(const GuidedPlan &plan);
    bool startGuidedCalibration(); // the default plan
    // The plan the user's choices make: `points` targets of `dwell` seconds,
    // fitting the two-dimensional model in use, or the automatic choice when
    // a separable model is in use.
    GuidedPlan guidedPlanFor(int points, double dwell) const;
    // Measures the calibration in use on validation targets. False when no
    // fitted calibration is in use or a calibration is running.
    bool startValidation(const GuidedPlan &plan);
    bool startValidation(); // the default plan
    // The key that abandons: a guided calibration is dropped as by
    // abandonCalibration, a validation ends without figures.
    void abandonGuided();
    int guidedPhase() const { return m_phase; }
    const GuidedPlan &guidedPlan() const { return m_plan; }
    // The figures of the last validation of the calibration in use (not
    // valid when there was none), and its details as stored.
    const CalibrationAccuracy &accuracy() const { return m_details.accuracy; }
    const CalibrationDetails &details() const { return m_details; }
    // The front camera's horizontal field of view in degrees (0: unknown,
    // no figures in degrees).
    void setFrontFieldOfView(double degrees) { m_fieldOfView = degrees; }
    double frontFieldOfView() const { return m_fieldOfView; }
    // The size of the front frames seen last (empty before any).
    QSize frontSize() const;

    // The results a movie recorded with its frame; none when the pairs carry
    // no shape kind of at least 1.
    static std::optional<RecordedMark> recordedResults(const std::vector<Yx::frame_data> &pairs);

signals:
    // On the worker's thread, right after the search (see the class comment).
    void eyeResultReady(GazeSession::EyeResult result);
    // On the session's thread, for every eye result; `seconds` since the
    // session started (the graphs' time axis).
    void pupilResult(GazeSession::EyeResult result, double seconds);
    // A gaze point was computed (GAZE_OUTPUT and a fitted model); `outside`:
    // the pupil lies outside the area the model was fitted on.
    void gazeResult(QPoint gaze, bool closed, Yx::time_stamp eyeTime, bool outside);
    // The target finder's answer while targets are looked for: the picture
    // it saw (false colours) and the target, if found.
    void targetResult(cv::Mat filtered, bool found, cv::Point point, Yx::time_stamp time);
    void stateChanged(int state);
    void calibrationStarted();
    // The reference picture was taken: the calibration screen may show targets.
    void referenceCaptured();
    void pointOpened();
    void pointClosed(int count);
    // A calibration ended (finished or abandoned). `success`: fitted and
    // saved; otherwise `message` says why (empty when it was abandoned).
    void calibrationFinished(bool success, QString message, QString id);
    // A stored calibration was taken into use.
    void calibrationApplied(QString id);
    // Guided: show target `index` of `count` at `position` (fractions of the
    // calibration screen); `validation` for the validation's targets.
    void guidedTarget(int index, int count, QPointF position, bool validation);
    // Guided: a phase ended; `completed` false when abandoned or failed.
    void guidedEnded(int phase, bool completed);
    // A validation ended with its figures (stored with the calibration).
    void validationFinished(CalibrationAccuracy accuracy);

protected:
    bool event(QEvent *event) override;

private:
    void setState(int state);
    void noteFrontSize(const cv::Mat &image);
    void onEyeSearched(cv::Mat frame, Visage_::Eye eye, Yx::time_stamp time);
    void handleEyeResult(const EyeResult &result, const cv::Mat &frame);
    void onTargetSearched(cv::Mat frame, cv::Mat filtered, bool found, cv::Point point, Yx::time_stamp time);
    void captureReference(const Visage_::Eye &eye, const cv::Mat &frame);
    void refreshMapping();
    void onModelShapeChanged();
    void advanceGuided(qint64 micros);
    void showGuidedTarget(int index, qint64 micros);
    void finishValidation();
    void endGuided(bool completed);
    void closeTarget();
    CalibrationDetails currentDetails() const;

    CalibrationLibrary *m_library;
    std::unique_ptr<Visage> m_visage;
    std::unique_ptr<CalibrationFinder> m_finder;
    QSharedPointer<CalibrationModel> m_model;

    std::atomic<int> m_state{0};
    bool m_calibrating = false;
    int m_stateBefore = 0;                     // state when the calibration started
    CalibrationModel::Mapping m_previousMapping; // in use before the running calibration
    CalibrationRecord m_record;
    int m_pointCount = 0;
    bool m_lastFitted = false; // the last calibration finished gave a fitted model

    qint64 m_startTime = 0;  // microseconds since 1970
    qint64 m_timeOrigin = 0; // origin of the sample clock

    mutable QMutex m_lock; // guards what the worker and the sources' threads read and write below
    QRect m_eyeZone;
    CalibrationModel::Mapping m_mapping; // the model's mapping as the worker uses it
    EyeResult m_last;
    bool m_hasEye = false;
    bool m_hasGaze = false;
    QPoint m_lastGaze;
    Yx::time_stamp m_lastGazeTime;

    // The open point's samples as the two-dimensional models take them.
    bool m_pointOpen = false;
    QPoint m_openOrigin;
    SettledEye m_settled;              // which eye frames the points and validations take
    std::vector<QPointF> m_openEyes;   // sub-pixel pupil centres of usable frames
    std::vector<QPointF> m_openFronts; // target positions found
    int m_targetCount = 0;

    // Guided calibration and validation.
    int m_phase = NOT_GUIDED;
    GuidedPlan m_plan;
    QVector<QPointF> m_positions;
    int m_index = -1;         // target shown
    qint64 m_phaseStart = -1; // microseconds (frame clock) the first target was shown; -1: at the next eye frame
    bool m_sampling = false;  // the target's settle time is over
    std::vector<ValidationDwell> m_dwells;
    CalibrationDetails m_details; // of the calibration in use
    QString m_detailsId;          // its store id
    double m_fieldOfView = 0;
    QSize m_frontSize;

    std::atomic<qint64> m_eyeDropped{0};
    std::atomic<qint64> m_frontDropped{0};
};

Q_DECLARE_METATYPE(GazeSession::EyeResult)
