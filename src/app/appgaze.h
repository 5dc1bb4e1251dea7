#pragma once

#include "app/bddwidget.h"
#include "app/typegraph.h"
#include "gaze/gazesession.h"
#include "media/timestamp.h"
#include "ui/app.h"

#include <QHash>
#include <QPoint>
#include <QMap>
#include <QPointer>
#include <QSharedPointer>

#include <string>

class BddWidget;
class CalibrationCfgView;
class CalibrationLibrary;
class CalibrationSprite;
class Drawning;
class GazeCfgView;
class GazeSources;
class GuidedCalibrationSprite;
class GrapheSprite;
class QActionGroup;
class QMessageBox;
class Zone;

// The eye-tracking application's window: a view of the gaze session. On top
// of the window shell it shows the session's results (the pupil and the gaze
// drawn over the pictures, the graphs, the gaze panel's values), hands the
// user's actions to the session (roles, zone, calibration presses, stored
// calibrations) and lays the panels out in its view modes. The workflow
// itself (state, calibration, mapping, storing) is the session's.
#include "app/recordinggazewindow.h"

class AppGaze : public App
{
    Q_OBJECT

public:
    enum ViewMode : int { RUNNING = 0, ERGONOMIC = 1, MINIMUM = 2, CALIBRATION = 3, FREE = 4 };

    // Shows `session`, whose role sources `feed` sets; every pointer is set
    // and outlives the window.
    AppGaze(const AppServices &services, GazeSession *session, GazeSources *feed, QWidget *parent = nullptr);
    // Keeps the eye zone and the model type in the settings.
    ~AppGaze() override;

    GazeSession *session() const { return m_session; }
    CalibrationLibrary *library() const;

    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode mode);
    static QString viewModeName(ViewMode mode);

    // The panel of the first source with that role, or null.
    Sprite *findSpriteByRole(int role) const;
    GrapheSprite *findGraph(TypeGraph type) const;
    CalibrationSprite *calibrationSprite() const;

    GazeCfgView *gazeView() const { return m_gazeView; }
    CalibrationCfgView *calibrationView() const { return m_calibrationView; }
    QMenu *viewMenu() const { return m_viewMenu; }
    QAction *viewDatabaseAction() const { return m_viewDatabase; }
    QAction *importAction() const { return m_import; }
    QAction *recordingGazeAction() const { return m_recordingGazeAction; }
    // "Gaze for a recording…", when open.
    RecordingGazeWindow *recordingGazeWindow() const { return m_recordingGaze; }
    void openRecordingGaze();
    QAction *calibrateAction() const { return m_calibrateAction; }
    QAction *recordAllAction() const { return m_recordAllAction; }
    QAction *aboutAction() const { return m_aboutAction; }
    // "About Irisel": the version and what the program does (does not block).
    void showAbout();
    QMessageBox *aboutBox() const { return m_about; }
    // The store browser ("View database"), when open.
    BddWidget *browser() const { return m_browser; }
    void openBrowser();
    void closeBrowser();

    QSharedPointer<Drawning> gazeMarker() const { return m_gazeMarker; }
    QSharedPointer<Drawning> gazeDot() const { return m_gazeDot; }
    QSharedPointer<Drawning> pupilEllipse() const { return m_pupilEllipse; }
    QSharedPointer<Drawning> pupilDot() const { return m_pupilDot; }
    QSharedPointer<Drawning> pupilTrail() const { return m_pupilTrail; }
    QSharedPointer<Zone> eyeZone() const { return m_eyeZone; }
    QSharedPointer<Drawning> replayMarker(const QString &sourceName) const { return m_replayMarkers.value(sourceName); }

    // A guided calibration (then its validation) on a panel of its own; the
    // settings give the target count and the dwell, the model type chosen
    // is used when it is a two-dimensional one, the automatic one otherwise.
    // False, with a message, while another calibration runs.
    bool startGuidedCalibration();
    // A validation of the calibration in use; false, with a message, when
    // there is none or a calibration runs.
    bool startValidation();
    // The guided calibration's panel, while it is open.
    GuidedCalibrationSprite *guidedSprite() const;
    QString closeQuestion() const override;
    // Problems met on the way up (settings, cameras, the calibration store),
    // told once in one message, with what to do about them.
    void tellStartupProblems(const QStringList &problems);

    // "Import file" on a chosen path; false (and the message) when it was not applied.
    bool importCalibrationFrom(const QString &path);

public slots:
    void assignRole(QString publisherName, Information::Information_role role);
    void startCalibration();
    // The calibration screen's two ways out: keep the calibration (Enter) or drop it (Escape).
    void finishCalibration();
    void abandonCalibration();
    void onOpenCalibration();
    void onCloseCalibration();
    void useStoredCalibration(std::string key);
    void importCalibrationFile();

signals:
    // A gaze point was placed on the front picture (after the marker moved).
    void gazeDrawn(QPoint gaze, Yx::time_stamp eyeTime);
    // A calibration ended: fitted and saved, or not.
    void calibrationFinished(bool success);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

protected slots:
    void connectMenus() override;
    void handleSpriteFrame(Sprite *sprite, Yx::Frame frame, Information::Information_role role) override;
    void handleSpriteRemoved(GrowableWidget *widget) override;
    void prepareClose() override;

private:
    void buildMenus();
    // Places the panels as the view mode says, with the central area's size now.
    void layoutPanels();
    void onGraphPressed(TypeGraph type, bool state);
    void onModelPressed(bool state);
    void showPupil(const GazeSession::EyeResult &result, double seconds);
    void showGaze(QPoint gaze, bool closed, Yx::time_stamp eyeTime, bool outside);
    GuidedCalibrationSprite *openGuidedSprite();
    void showGuidedTarget(int index, int count, QPointF position, bool validation);
    void endGuided(int phase, bool completed);
    void showTarget(const cv::Mat &filtered);
    void showReferenceTaken();
    void endCalibration(bool success, const QString &message, const QString &id);
    // The calibration screen and the view that goes with it (the session is started by the caller).
    void showCalibrationScreen();
    void drawReplay(Sprite *sprite, const Yx::Frame &frame);
    void syncEyeZone();

    GazeSession *m_session;
    GazeSources *m_feed;
    ViewMode m_viewMode = FREE;
    bool m_layoutPending = false; // the panels wait for the area's new size
    // The panels' normal sizes before the calibration layout gave them its
    // column's size; put back by the next other layout.
    QMap<GrowableWidget *, QSize> m_sizesBeforeCalibration;
    bool m_closingCalibrationScreen = false; // the screen is being taken away: the session ends through it
    GazeCfgView *m_gazeView = nullptr;
    CalibrationCfgView *m_calibrationView = nullptr;
    QHash<QString, QSharedPointer<Drawning>> m_replayMarkers;
    QSharedPointer<Drawning> m_pupilTrail;
    QSharedPointer<Drawning> m_pupilEllipse;
    QSharedPointer<Drawning> m_pupilDot;
    QSharedPointer<Drawning> m_gazeMarker;
    QSharedPointer<Drawning> m_gazeDot;
    QSharedPointer<Zone> m_eyeZone;
    QMenu *m_viewMenu = nullptr;
    QActionGroup *m_viewGroup = nullptr;
    QAction *m_viewDatabase = nullptr;
    QAction *m_import = nullptr;
    QAction *m_calibrateAction = nullptr;
    QAction *m_recordAllAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QPointer<QMessageBox> m_about;
    QPointer<BddWidget> m_browser;
    QAction *m_recordingGazeAction = nullptr;
    QPointer<RecordingGazeWindow> m_recordingGaze;
    QPointer<GuidedCalibrationSprite> m_guided;
};
