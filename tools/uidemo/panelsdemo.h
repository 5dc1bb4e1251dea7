#pragma once

// The gaze application's panels for tools/screenshot (not product code): the
// gaze panel and the calibration section beside a central area that holds
// the eye and front recordings, the calibration screen, live graphs fed by
// the recordings' side files, the model graph, and the database browser
// over a store made in a temporary folder.

#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include <memory>

class BddWidget;
class CalibrationCfgView;
class CalibrationModel;
class CalibrationSprite;
class GazeCfgView;
class LiveApi;
class GrapheModelSprite;
class GrapheSprite;
class CalibrationLibrary;
class Placenta;
class Sprite;
namespace Yx {
struct Frame;
}

class PanelsWindow : public QWidget
{
public:
    PanelsWindow(const QString &eyeMovie, const QString &frontMovie);
    ~PanelsWindow() override;

    // The calibration screen laid out as during a calibration, its button held.
    void showCalibration();
    void releaseCalibration();
    // The calibration section and the model graph after a nine-point calibration.
    void showModel();
    // The running layout: front picture large, eye picture and the three graphs.
    void showGraphs();
    // The database browser over three stored calibrations.
    BddWidget *showDatabase();
    BddWidget *browser() const { return m_browser; }
    void closeDatabase();

    GazeCfgView *gazeView() const { return m_gazeView; }
    QWidget *sideColumn() const { return m_side; }
    int eyeFrames() const { return m_eyeFrames; }

private:
    void onFrame(Sprite *sprite, const Yx::Frame &frame);
    void recordCalibration();

    QWidget *m_side;
    GazeCfgView *m_gazeView;
    CalibrationCfgView *m_calibrationView;
    Placenta *m_area;
    QSharedPointer<CalibrationModel> m_model;
    Sprite *m_eye = nullptr;
    Sprite *m_front = nullptr;
    CalibrationSprite *m_calibration = nullptr;
    GrapheSprite *m_graphs[3] = {nullptr, nullptr, nullptr};
    GrapheModelSprite *m_modelGraph = nullptr;
    std::unique_ptr<QTemporaryDir> m_storeFolder;
    std::unique_ptr<CalibrationLibrary> m_library;
    std::unique_ptr<LiveApi> m_api; // the gaze panel's network API section shows it
    BddWidget *m_browser = nullptr;
    QVector<cv::Mat> m_references; // grey crops of the eye picture
    qint64 m_firstStamp = -1;
    int m_eyeFrames = 0;
};
