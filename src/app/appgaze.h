#pragma once

#include "app/typegraph.h"
#include "media/timestamp.h"
#include "store/keyvaluestore.h"
#include "ui/app.h"
#include "vision/calibrationmodel.h"
#include "vision/eye.h"

#include <QHash>
#include <QPoint>
#include <QSharedPointer>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <memory>
#include <string>

class CalibrationCfgView;
class CalibrationFinder;
class CalibrationRecord;
class CalibrationSprite;
class Drawning;
class GazeCfgView;
class GrapheSprite;
class QActionGroup;
class Visage;
class Zone;

// The eye-tracking application's window. On top of the window shell it owns
// the pupil detector, the target finder, the calibration model and the
// calibration store; it routes every shown frame by its source's role (eye
// frames to the pupil detector, front frames to the target finder while a
// calibration looks for targets), draws the pupil and the gaze over the
// pictures, feeds the graphs, runs the calibration and publishes the results
// with the frames. Everything runs in the GUI thread; the workers answer by
// queued signals and frames that come while they are busy are dropped.
class AppGaze : public App
{
    Q_OBJECT

public:
    enum ViewMode : int { RUNNING = 0, ERGONOMIC = 1, MINIMUM = 2, CALIBRATION = 3, FREE = 4 };
    // Flags of the workflow state.
    enum GazeState : int { TARGET_SEARCH = 1, GAZE_OUTPUT = 2, SAMPLING = 8, STARTING = 16 };

    // Opens the store "Dozi" in the "Data/" folder (which start-up creates).
    explicit AppGaze(QWidget *parent = nullptr);
    ~AppGaze() override;

    int state() const { return m_state; }
    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode mode);
    static QString viewModeName(ViewMode mode);

    // The panel of the first source with that role, or null.
    Sprite *findSpriteByRole(int role) const;
    GrapheSprite *findGraph(TypeGraph type) const;
    CalibrationSprite *calibrationSprite() const;

    GazeCfgView *gazeView() const { return m_gazeView; }
    CalibrationCfgView *calibrationView() const { return m_calibrationView; }
    CalibrationModel *model() const { return m_model.data(); }
    Visage *visage() const { return m_visage.get(); }
    CalibrationFinder *finder() const { return m_finder.get(); }
    KeyValueStore *store() { return &m_store; }
    QMenu *viewMenu() const { return m_viewMenu; }
    QAction *viewDatabaseAction() const { return m_viewDatabase; }
    QAction *importAction() const { return m_import; }

    QSharedPointer<Drawning> gazeMarker() const { return m_gazeMarker; }
    QSharedPointer<Drawning> gazeDot() const { return m_gazeDot; }
    QSharedPointer<Drawning> pupilEllipse() const { return m_pupilEllipse; }
    QSharedPointer<Drawning> pupilDot() const { return m_pupilDot; }
    QSharedPointer<Drawning> pupilTrail() const { return m_pupilTrail; }
    QSharedPointer<Zone> eyeZone() const { return m_eyeZone; }
    QSharedPointer<Drawning> replayMarker(const QString &sourceName) const { return m_replayMarkers.value(sourceName); }

    // Last results: the smoothed eye with its frame's time stamp, and the
    // last gaze point with the time stamp of the eye frame it came from
    // (time stamps 0 until the first one).
    Visage_::Eye lastEye() const { return m_eye; }
    Yx::time_stamp lastEyeTime() const { return m_eyeTime; }
    QPoint lastGaze() const { return m_gaze; }
    Yx::time_stamp lastGazeTime() const { return m_gazeTime; }
    // Frames dropped because a worker was still busy with an earlier one.
    qint64 eyeFramesDropped() const { return m_eyeDropped.load(); }
    qint64 frontFramesDropped() const { return m_frontDropped.load(); }

    // Saves the calibration: a new store entry, or the stored one whose
    // reference image is the same picture gets the new samples. True only
    // when the store write succeeded.
    bool saveCalibration(CalibrationRecord &record);
    // The smallest picture distance between `image` and the stored
    // reference images (1.0 when none compares), with that record.
    double scoreCalibrations(const QVector<KeyValueStore::Entry> &entries, const cv::Mat &image,
                             CalibrationRecord *bestOut);
    bool applyCalibrationRecord(CalibrationRecord &record);
    // "Import file" on a chosen path; false when it was not applied.
    bool importCalibrationFrom(const QString &path);

public slots:
    void assignRole(QString publisherName, Information::Information_role role);
    void onPupilResult(cv::Mat cvFrame, Visage_::Eye eye, Yx::time_stamp timeRequested);
    void onCalibrationPoint(cv::Mat cvFrame, cv::Mat frameFiltered, bool resultFound, cv::Point point,
                            Yx::time_stamp timeRequested);
    void startCalibration();
    void onOpenCalibration();
    void onCloseCalibration();
    void finishCalibration(CalibrationSprite *sprite);
    void useStoredCalibration(std::string key);
    void importCalibrationFile();

signals:
    // A gaze point was placed on the front picture (after the marker moved).
    void gazeDrawn(QPoint gaze, Yx::time_stamp eyeTime);
    // A calibration ended: fitted and saved, or not.
    void calibrationFinished(bool success);

protected slots:
    void connectMenus() override;
    void handleSpriteFrame(Sprite *sprite, Yx::Frame frame, Information::Information_role role) override;
    void handleSpriteRemoved(GrowableWidget *widget) override;
    void prepareClose() override;

private:
    void buildMenus();
    void onGraphPressed(TypeGraph type, bool state);
    void onModelPressed(bool state);
    void drawReplay(Sprite *sprite, const Yx::Frame &frame);
    // Milliseconds of `ts` on the sample clock shared by both cameras.
    qint64 sampleTime(Yx::time_stamp ts);

    int m_state = 0;
    ViewMode m_viewMode = FREE;
    qint64 m_startTime = 0; // microseconds since 1970
    qint64 m_timeOrigin = 0;
    GazeCfgView *m_gazeView = nullptr;
    CalibrationCfgView *m_calibrationView = nullptr;
    QHash<QString, QSharedPointer<Drawning>> m_replayMarkers;
    QSharedPointer<Drawning> m_pupilTrail;
    QSharedPointer<Drawning> m_pupilEllipse;
    QSharedPointer<Drawning> m_pupilDot;
    QSharedPointer<Drawning> m_gazeMarker;
    QSharedPointer<Drawning> m_gazeDot;
    QSharedPointer<Zone> m_eyeZone;
    std::unique_ptr<Visage> m_visage;
    std::unique_ptr<CalibrationFinder> m_finder;
    QSharedPointer<CalibrationModel> m_model;
    CalibrationModel::Mapping m_previousMapping; // in use before the running calibration
    KeyValueStore m_store;
    QMenu *m_viewMenu = nullptr;
    QActionGroup *m_viewGroup = nullptr;
    QAction *m_viewDatabase = nullptr;
    QAction *m_import = nullptr;
    Visage_::Eye m_eye;
    Yx::time_stamp m_eyeTime;
    bool m_hasEye = false;
    QPoint m_gaze;
    Yx::time_stamp m_gazeTime;
    bool m_hasGaze = false;
    std::atomic<qint64> m_eyeDropped{0};
    std::atomic<qint64> m_frontDropped{0};
};
