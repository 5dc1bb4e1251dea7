// Protects the seen decision (valid) that the pupil search publishes beside
// its blink state: real infrared frames of three kinds of camera with their
// labels, and the typical confidence the decision follows from the first
// seconds of a stream (a blink first, a long closure, a camera whose
// confidences are all lower).
#include "synthetic/syntheticeye.h"
#include "vision/pupilconfidence.h"
#include "vision/pupillocator.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <random>

namespace {

// A frame of the fixture: 160 x 120 as the camera gave it, scaled by four
// to 640 x 480 as the recordings are analysed.
cv::Mat realFrame(const QString &recording, int frame)
{
    const QString path = QStringLiteral(SRCDIR "/eyeframes/%1_%2.png").arg(recording).arg(frame, 4, 10, QLatin1Char('0'));
    const cv::Mat native = cv::imread(path.toStdString(), cv::IMREAD_GRAYSCALE);
    if (native.empty())
        return native;
    cv::Mat picture;
    cv::resize(native, picture, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    return picture;
}

// One frame of a stream: what the search read, the confidence it got and the
// mean grey of the region searched.
struct Read
{
    bool closed;
    double confidence;
    double brightness;
};

// Frames of an open eye whose confidences scatter around `typical` as they
// do on real recordings (a tenth of them much lower: a glint on the
// outline, a saccade), then `shut` frames of a closed eye: read closed or
// read open on the lashes, all with a confidence near zero. The region's
// mean grey wanders around 100 when open and is a fifth brighter when shut
// (the lid's skin).
std::vector<Read> stream(std::mt19937 &random, int open, double typical, int shut = 0)
{
    std::normal_distribution<double> spread(typical, 0.15 * typical), grey(100, 3);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Read> reads;
    for (int i = 0; i < open; ++i) {
        const double c = unit(random) < 0.1 ? 0.3 * typical * unit(random) + 0.2 * typical : spread(random);
        reads.push_back({false, std::min(1.0, std::max(0.0, c)), grey(random)});
    }
    for (int i = 0; i < shut; ++i)
        reads.push_back({unit(random) < 0.6, 0.03 * unit(random), 1.2 * grey(random)});
    return reads;
}

} // namespace

class TestSeenDecision : public QObject
{
    Q_OBJECT

private slots:
    void realFrames_data();
    void realFrames();
    void typicalConfidence_data();
    void typicalConfidence();
    void doubtfulReads_data();
    void doubtfulReads();
    void streamStartingWithABlink();
};

void TestSeenDecision::realFrames_data()
{
    // Cut from the labelled recordings: laboratory (h01, h03, about 30 fps),
    // outdoor (gw1, 120 fps) and driving simulator (dsa1, 25 fps). Each
    // recording has an open frame of its usual confidence (reference) that
    // makes the typical confidence, and the zone its frames are searched in. Kinds: open;
    // halflid, a small pupil under the upper lid that the search reads
    // closed but is seen; closed; closing, a lid over the pupil that the
    // search reads open but is not seen; blurred and dark, the least sharp
    // and the darkest visible frames of the recording. x and y: the label,
    // native pixels.
    QTest::addColumn<QString>("recording");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("reference");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    const auto row = [](const char *recording, int frame, int reference, const char *zone, const char *kind,
                        bool visible, double x, double y) {
        QTest::addRow("%s %d %s", recording, frame, kind)
            << QString::fromLatin1(recording) << frame << reference << QString::fromLatin1(zone)
            << QString::fromLatin1(kind) << visible << x << y;
    };
    row("h01_fixation_os", 254, 838, "233,105,174,173", "open", true, 80.49, 48.12);
    row("h01_fixation_os", 1458, 838, "233,105,174,173", "halflid", true, 80.34, 47.78);
    row("h01_fixation_os", 1206, 838, "233,105,174,173", "closed", false, 68.06, 62.63);
    row("h01_fixation_os", 1212, 838, "233,105,174,173", "closing", false, 71.17, 61.41);
    row("h01_fixation_os", 1232, 838, "233,105,174,173", "blurred", true, 80.12, 47.24);
    row("h01_fixation_os", 218, 838, "233,105,174,173", "dark", true, 80.71, 47.97);
    row("h03_impulse_od", 1038, 412, "185,235,239,212", "open", true, 74.29, 83.85);
    row("h03_impulse_od", 760, 412, "185,235,239,212", "halflid", true, 80.12, 83.88);
    row("h03_impulse_od", 272, 412, "185,235,239,212", "closed", false, 85.91, 85.28);
    row("h03_impulse_od", 2050, 412, "185,235,239,212", "closing", false, 74.27, 87.66);
    row("h03_impulse_od", 2437, 412, "185,235,239,212", "blurred", true, 68.49, 84.62);
    row("h03_impulse_od", 2539, 412, "185,235,239,212", "dark", true, 71.19, 79.05);
    row("h03_fixation_os", 2780, 965, "193,191,234,220", "open", true, 77.79, 74.29);
    row("h03_fixation_os", 1548, 965, "193,191,234,220", "halflid", true, 82.64, 69.66);
    row("h03_fixation_os", 1429, 965, "193,191,234,220", "closed", false, 79.47, 77.50);
    row("h03_fixation_os", 264, 965, "193,191,234,220", "closing", false, 80.03, 75.79);
    row("h03_fixation_os", 483, 965, "193,191,234,220", "blurred", true, 70.63, 75.93);
    row("h03_fixation_os", 1977, 965, "193,191,234,220", "dark", true, 76.69, 72.46);
    row("gw1_chunk03", 2763, 552, "105,73,368,268", "open", true, 69.00, 47.00);
    row("gw1_chunk03", 1717, 552, "105,73,368,268", "halflid", true, 83.00, 44.00);
    row("gw1_chunk03", 2432, 552, "105,73,368,268", "closed", false, -1.00, -1.00);
    row("gw1_chunk03", 1784, 552, "105,73,368,268", "closing", false, -1.00, -1.00);
    row("gw1_chunk03", 2657, 552, "105,73,368,268", "blurred", true, 71.00, 43.00);
    row("gw1_chunk03", 2334, 552, "105,73,368,268", "dark", true, 82.00, 47.00);
    row("gw1_chunk08", 2216, 437, "125,77,328,236", "open", true, 71.00, 45.00);
    row("gw1_chunk08", 2040, 437, "125,77,328,236", "halflid", true, 83.00, 45.00);
    row("gw1_chunk08", 2044, 437, "125,77,328,236", "closed", false, -1.00, -1.00);
    row("gw1_chunk08", 1880, 437, "125,77,328,236", "closing", false, -1.00, -1.00);
    row("gw1_chunk08", 1270, 437, "125,77,328,236", "blurred", true, 58.00, 53.00);
    row("gw1_chunk08", 1942, 437, "125,77,328,236", "dark", true, 87.00, 48.00);
    row("dsa1_chunk62", 204, 261, "89,125,460,284", "open", true, 92.00, 78.00);
    row("dsa1_chunk62", 283, 261, "89,125,460,284", "closed", false, 0.00, 0.00);
    row("dsa1_chunk62", 284, 261, "89,125,460,284", "closing", false, 0.00, 0.00);
    row("dsa1_chunk62", 350, 261, "89,125,460,284", "blurred", true, 105.00, 71.00);
    row("dsa1_chunk62", 666, 261, "89,125,460,284", "dark", true, 48.00, 65.00);
    row("dsa1_chunk69", 366, 271, "137,129,416,280", "open", true, 89.00, 72.00);
    row("dsa1_chunk69", 470, 271, "137,129,416,280", "halflid", true, 71.00, 54.00);
    row("dsa1_chunk69", 465, 271, "137,129,416,280", "closed", false, 0.00, 0.00);
    row("dsa1_chunk69", 415, 271, "137,129,416,280", "closing", false, 0.00, 0.00);
    row("dsa1_chunk69", 598, 271, "137,129,416,280", "blurred", true, 93.00, 61.00);
    row("dsa1_chunk69", 472, 271, "137,129,416,280", "dark", true, 72.00, 55.00);
}

void TestSeenDecision::realFrames()
{
    QFETCH(QString, recording);
    QFETCH(int, frame);
    QFETCH(int, reference);
    QFETCH(QString, zone);
    QFETCH(QString, kind);
    QFETCH(bool, visible);
    QFETCH(double, x);
    QFETCH(double, y);
    const QStringList z = zone.split(QLatin1Char(','));
    const cv::Rect rect(z[0].toInt(), z[1].toInt(), z[2].toInt(), z[3].toInt());
    const cv::Mat open = realFrame(recording, reference), picture = realFrame(recording, frame);
    QVERIFY2(!open.empty() && !picture.empty(), "fixture frame missing");

    // A stream of the recording's open eye first: its typical confidence.
    PupilLocator locator;
    for (int i = 0; i < PupilConfidence::typicalMinimum + 2; ++i)
        QVERIFY(locator.search(open, rect, Yx::time_stamp()).valid);
    const Visage_::Eye eye = locator.search(picture, rect, Yx::time_stamp());
    qInfo("closed %d, confidence %.3f, valid %d", int(eye.closed), eye.confidence, int(eye.valid));
    QCOMPARE(eye.valid, visible);
    if (kind == QLatin1String("halflid"))
        QVERIFY(eye.closed); // read closed, seen all the same
    if (kind == QLatin1String("closing"))
        QVERIFY(!eye.closed); // read open, not seen
    if (visible) {
        // Seen where the pupil is: the label's native pixels, the picture scaled by four.
        const double nx = (eye.ellipse.center.x + rect.x + 0.5) / 4 - 0.5;
        const double ny = (eye.ellipse.center.y + rect.y + 0.5) / 4 - 0.5;
        QVERIFY2(std::hypot(nx - x, ny - y) <= 5, qPrintable(QStringLiteral("%1, %2").arg(nx).arg(ny)));
    }
}

void TestSeenDecision::typicalConfidence_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<double>("typical");
    QTest::addColumn<double>("seenShare"); // of the open frames, at least
    QTest::newRow("a blink first") << "blink first" << 0.7 << 0.97;
    QTest::newRow("a long closure") << "long closure" << 0.7 << 0.97;
    QTest::newRow("a camera whose confidences are all lower") << "open" << 0.15 << 0.97;
    QTest::newRow("lower, with a blink first and a long closure") << "blink first, long closure" << 0.15 << 0.97;
    // Here the floor is half the typical confidence: the low tenth of the
    // frames falls under it, the rest is seen.
    QTest::newRow("a camera whose confidences are lower still") << "open" << 0.07 << 0.85;
}

void TestSeenDecision::typicalConfidence()
{
    QFETCH(QString, shape);
    QFETCH(double, typical);
    QFETCH(double, seenShare);
    // Thirty frames a second: a blink of ten frames, a closure of thirty
    // seconds, two minutes of recording in all.
    std::mt19937 random(23);
    std::vector<Read> reads, shut;
    std::vector<bool> visible;
    const auto add = [&](const std::vector<Read> &part, bool eyeOpen) {
        reads.insert(reads.end(), part.begin(), part.end());
        visible.insert(visible.end(), part.size(), eyeOpen);
    };
    if (shape.contains(QLatin1String("blink first")))
        add(stream(random, 0, typical, 10), false);
    add(stream(random, 1200, typical), true);
    if (shape.contains(QLatin1String("long closure"))) {
        add(stream(random, 0, typical, 900), false);
        add(stream(random, 1500, typical), true);
    }

    PupilConfidence rater;
    int firstSettled = -1, seenOpen = 0, open = 0, seenShut = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const bool seen = rater.judge(reads[i].closed, reads[i].confidence, reads[i].brightness);
        if (firstSettled < 0 && rater.typical() > 0)
            firstSettled = int(i);
        if (visible[i]) {
            ++open;
            seenOpen += seen ? 1 : 0;
        } else {
            seenShut += seen ? 1 : 0;
        }
        if (rater.typical() > 0) // once settled, it follows this camera
            QVERIFY2(std::abs(rater.typical() - typical) < 0.15 * typical, qPrintable(QString::number(rater.typical())));
    }
    qInfo("settled after %d frames; %d of %d open frames seen, %d of %zu shut frames", firstSettled, seenOpen, open,
          seenShut, reads.size() - size_t(open));
    // Settled within the first second of open eyes, whatever came before.
    QVERIFY(firstSettled >= 0 && firstSettled <= 40);
    // The closed eye is never seen; nearly every open frame is, so that no
    // recording is called not seen whatever its camera.
    QCOMPARE(seenShut, 0);
    QVERIFY(seenOpen >= seenShare * open);
}

void TestSeenDecision::doubtfulReads_data()
{
    // A stream of open eyes of confidence 0.6 in a region of mean grey 100:
    // seen from 0.12, not seen under 0.035 (the floor is above 0.05 of it);
    // in between the region's brightness decides, not seen above 110.
    QTest::addColumn<bool>("closed");
    QTest::addColumn<double>("confidence");
    QTest::addColumn<double>("brightness");
    QTest::addColumn<bool>("seen");
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("confident, brighter") << false << 0.13 << 140.0 << true;
    QTest::newRow("confident, read closed") << true << 0.5 << 100.0 << true;
    QTest::newRow("doubtful, as bright as usual") << false << 0.1 << 100.0 << true;
    QTest::newRow("doubtful, darker") << true << 0.04 << 80.0 << true;
    QTest::newRow("doubtful, a little brighter") << false << 0.1 << 109.0 << true;
    QTest::newRow("doubtful, over a tenth brighter") << false << 0.1 << 111.0 << false;
    QTest::newRow("doubtful, brightness unknown") << false << 0.1 << unknown << false;
    QTest::newRow("under the floor, as bright as usual") << false << 0.03 << 100.0 << false;
    QTest::newRow("nothing fitted") << true << 0.0 << 100.0 << false;
}

void TestSeenDecision::doubtfulReads()
{
    QFETCH(bool, closed);
    QFETCH(double, confidence);
    QFETCH(double, brightness);
    QFETCH(bool, seen);
    PupilConfidence rater;
    for (int i = 0; i < PupilConfidence::typicalMinimum; ++i)
        QVERIFY(rater.judge(false, 0.6, 100));
    QCOMPARE(rater.seenFrom(), 0.12);
    QCOMPARE(rater.notSeenBelow(), PupilConfidence::floor);
    // The same read over and over: only confident open reads move the typical
    // levels, so a doubtful one keeps its answer however long it lasts.
    for (int i = 0; i < 2 * PupilConfidence::typicalMemory; ++i)
        QCOMPARE(rater.judge(closed, confidence, brightness), seen);
    if (closed || confidence < rater.seenFrom()) {
        QCOMPARE(rater.typical(), 0.6);
        QCOMPARE(rater.typicalBrightness(), 100.0);
    }
}

void TestSeenDecision::streamStartingWithABlink()
{
    // The search itself on a stream that starts with the lids shut: not seen
    // while shut, seen from the first open frame (the floor decides until the
    // typical confidence is known), and the size and confidence references
    // come from open eyes only.
    const cv::Rect zone(160, 120, 320, 260);
    PupilLocator locator;
    for (std::uint32_t i = 0; i < 40; ++i) {
        SyntheticEyeParams p;
        p.pupil = {320 + 2.0 * (i % 7), 250};
        p.openness = i < 12 ? 0.0 : 1.0;
        p.seed = i + 1;
        const Visage_::Eye eye = locator.search(SyntheticEye::render(p), zone, Yx::time_stamp());
        QCOMPARE(eye.valid, i >= 12);
    }
}

QTEST_GUILESS_MAIN(TestSeenDecision)
#include "tst_seendecision.moc"
