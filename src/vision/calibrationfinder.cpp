#include "vision/calibrationfinder.h"
#include "vision/logging.h"

#include <QDebug>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const cv::Size kPresetPicture(640, 480);
const int kMinimumArea = 100; // blobs of this area or less are noise
const double kMinimumCircularity = 0.8;
const int kMaximumWeightedArea = 12000; // larger round blobs are not the target

struct Planes
{
    cv::Mat grey;      // 255 - red channel, weighted as grey
    cv::Mat threshold; // 255 where the red channel is bright
};

// Red isolation and threshold: (0, 0, 255) minus the frame with saturation,
// weighted as grey (only the red channel is left, so the grey value is a
// function of it), then 255 where that grey is at most 35. Both planes are
// looked up from the red channel in tables made by the same OpenCV calls on
// every possible red value, which gives the same bytes as converting whole
// pictures, without allocating and filling a colour picture per frame.
struct Tables
{
    cv::Mat grey;      // 1 x 256, CV_8U
    cv::Mat threshold; // 1 x 256, CV_8U
};

const Tables &tables()
{
    static const Tables t = [] {
        cv::Mat all(1, 256, CV_8UC3);
        for (int i = 0; i < 256; ++i)
            all.at<cv::Vec3b>(0, i) = cv::Vec3b(0, 0, uchar(i));
        cv::Mat difference;
        cv::subtract(cv::Mat(1, 256, CV_8UC3, cv::Scalar(0, 0, 255)), all, difference);
        Tables out;
        cv::cvtColor(difference, out.grey, cv::COLOR_BGR2GRAY);
        cv::threshold(out.grey, out.threshold, 35, 255, cv::THRESH_BINARY_INV);
        return out;
    }();
    return t;
}

Planes isolate(const cv::Mat &frame)
{
    CV_Assert(frame.type() == CV_8UC3 && !frame.empty());
    cv::Mat red;
    cv::extractChannel(frame, red, 2);
    Planes planes;
    cv::LUT(red, tables().grey, planes.grey);
    cv::LUT(red, tables().threshold, planes.threshold);
    return planes;
}

cv::Mat clean(const cv::Mat &threshold)
{
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::Mat out;
    cv::GaussianBlur(threshold, out, cv::Size(3, 3), 1, 0, cv::BORDER_DEFAULT);
    cv::dilate(out, out, element);
    cv::erode(out, out, element);
    cv::erode(out, out, element);
    cv::dilate(out, out, element);
    return out;
}

} // namespace

CalibrationFinder::CalibrationFinder() : QObject(nullptr)
{
    m_thread = Yx::startWorkerThread(this, QStringLiteral("CalibrationFinder"));
}

CalibrationFinder::~CalibrationFinder()
{
    Yx::joinWorkerThread(m_thread);
}

bool CalibrationFinder::tryDetect(const cv::Mat &frame, Yx::time_stamp timeRequested)
{
    return m_claim.tryQueue(this, [this, frame, timeRequested] { detect(frame, timeRequested, false); });
}

void CalibrationFinder::detect(cv::Mat frame, Yx::time_stamp timeRequested, bool displayResult)
{
    Q_UNUSED(displayResult)
    CalibrationTargetSearch result;
    m_claim.begin();
    try {
        result = searchTarget(frame);
    } catch (...) {
        qCDebug(lcVision) << "CalibrationFinder : detection failed";
        result = CalibrationTargetSearch();
    }
    m_claim.end();
    emit resultsForCalibrationPoint(frame, result.picture, result.found, result.centre, timeRequested);
}

cv::Mat CalibrationFinder::targetMask(const cv::Mat &frame)
{
    return clean(isolate(frame).threshold);
}

CalibrationTargetSearch CalibrationFinder::searchTarget(const cv::Mat &frame, bool withPicture)
{
    // The picture stays black 640 x 480 unless the search gets to draw it.
    CalibrationTargetSearch result;
    try {
        const Planes planes = isolate(frame);
        const cv::Mat cleaned = clean(planes.threshold);

        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(cleaned, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
        std::vector<std::pair<double, size_t>> blobs;
        for (size_t i = 0; i < contours.size(); ++i) {
            const double area = cv::contourArea(contours[i]);
            if (area > kMinimumArea)
                blobs.emplace_back(area, i);
        }
        std::stable_sort(blobs.begin(), blobs.end(), [](const auto &a, const auto &b) { return a.first > b.first; });

        for (const auto &blob : blobs) {
            const std::vector<cv::Point> &contour = contours[blob.second];
            const double perimeter = cv::arcLength(contour, true);
            const double circularity = 4 * CV_PI * blob.first / (perimeter * perimeter);
            if (!(circularity > kMinimumCircularity))
                continue;
            const cv::RotatedRect e = cv::fitEllipse(contour);
            CalibrationTargetRecord &r = result.record;
            r.left = int(e.center.x - e.size.width / 2);
            r.top = int(e.center.y - e.size.height / 2);
            r.centreX = int(e.center.x);
            r.centreY = int(e.center.y);
            r.width = int(e.size.width);
            r.height = int(e.size.height);
            r.weightedArea = int(int(e.size.width * e.size.height) * circularity);
            r.spare = -1;
            r.angle = int(e.angle);
            result.detected = true;
            break;
        }
        result.found = result.detected && result.record.weightedArea <= kMaximumWeightedArea;
        if (result.found)
            result.centre = cv::Point(result.record.centreX, result.record.centreY);
        if (!withPicture)
            return result;

        cv::Mat shade;
        planes.threshold.convertTo(shade, CV_8U, 0.3);
        const std::vector<cv::Mat> channels{planes.grey, shade, cv::Mat::zeros(planes.grey.size(), CV_8UC1)};
        cv::merge(channels, result.picture);
        if (result.found) {
            const CalibrationTargetRecord &r = result.record;
            cv::ellipse(result.picture,
                        cv::RotatedRect(cv::Point2f(float(r.centreX), float(r.centreY)),
                                        cv::Size2f(float(r.width), float(r.height)), float(r.angle)),
                        cv::Scalar(0, 200, 0), cv::FILLED, cv::LINE_8);
        }
    } catch (const std::exception &) {
        qCDebug(lcVision) << "Fail opencv";
        const CalibrationTargetRecord record = result.record;
        result = CalibrationTargetSearch();
        if (withPicture)
            result.picture = cv::Mat::zeros(kPresetPicture, CV_8UC3);
        result.record = record;
    }
    return result;
}
