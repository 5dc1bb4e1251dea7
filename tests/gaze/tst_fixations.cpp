// Fixations by dispersion on gaze traces with known fixations: their number,
// bounds and means, saccades between them, blinks that split them, and
// traces too short or too spread to hold any.
#include "gaze/fixations.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

constexpr qint64 kPeriod = 1000000 / 60; // 60 samples a second

struct Segment
{
    enum Kind { FIXATE, MOVE, GAP } kind;
    int samples;
    QPointF from, to; // MOVE goes from `from` towards `to`, reaching neither; FIXATE stays at `from` with a little noise
};

// A trace from segments; the noise is a fixed zig-zag of +-`jitter` pixels.
std::vector<Fixations::Sample> traceOf(const std::vector<Segment> &segments, double jitter)
{
    std::vector<Fixations::Sample> trace;
    qint64 t = 0;
    int k = 0;
    for (const Segment &s : segments) {
        for (int i = 0; i < s.samples; ++i, t += kPeriod, ++k) {
            if (s.kind == Segment::GAP)
                continue;
            QPointF p = s.from;
            if (s.kind == Segment::MOVE)
                p = s.from + (s.to - s.from) * (double(i + 1) / (s.samples + 1));
            else
                p += QPointF((k % 2 ? jitter : -jitter), ((k / 2) % 2 ? jitter : -jitter));
            trace.push_back({t, p});
        }
    }
    return trace;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Fixations::Sample>)

class TestFixations : public QObject
{
    Q_OBJECT

private slots:
    void knownFixations_data();
    void knownFixations();
    void csvRow();
};

void TestFixations::knownFixations_data()
{
    QTest::addColumn<std::vector<Fixations::Sample>>("trace");
    QTest::addColumn<QVector<int>>("lengths"); // samples of each fixation found
    QTest::addColumn<QVector<QPointF>>("means");

    const QPointF a(200, 150), b(900, 500), c(640, 360);
    using S = Segment;
    QTest::newRow("two fixations and a saccade")
        << traceOf({{S::FIXATE, 30, a, a}, {S::MOVE, 4, a, b}, {S::FIXATE, 24, b, b}}, 2)
        << QVector<int>{30, 24} << QVector<QPointF>{a, b};
    QTest::newRow("too short to count") // 5 samples span 67 ms < 100 ms
        << traceOf({{S::FIXATE, 30, a, a}, {S::MOVE, 3, a, c}, {S::FIXATE, 5, c, c}, {S::MOVE, 3, c, b},
                    {S::FIXATE, 20, b, b}}, 2)
        << QVector<int>{30, 20} << QVector<QPointF>{a, b};
    QTest::newRow("a blink splits a fixation")
        << traceOf({{S::FIXATE, 20, a, a}, {S::GAP, 9, a, a}, {S::FIXATE, 20, a, a}}, 2)
        << QVector<int>{20, 20} << QVector<QPointF>{a, a};
    QTest::newRow("a missed sample does not split")
        << traceOf({{S::FIXATE, 20, a, a}, {S::GAP, 1, a, a}, {S::FIXATE, 20, a, a}}, 2)
        << QVector<int>{40} << QVector<QPointF>{a};
    QTest::newRow("too spread") << traceOf({{S::FIXATE, 40, a, a}}, 6) // dispersion 24 px > 19.2
                                << QVector<int>{} << QVector<QPointF>{};
    QTest::newRow("smooth pursuit") << traceOf({{S::MOVE, 60, a, b}}, 0) << QVector<int>{} << QVector<QPointF>{};
    QTest::newRow("empty") << std::vector<Fixations::Sample>{} << QVector<int>{} << QVector<QPointF>{};
}

void TestFixations::knownFixations()
{
    QFETCH(std::vector<Fixations::Sample>, trace);
    QFETCH(QVector<int>, lengths);
    QFETCH(QVector<QPointF>, means);

    const std::vector<Fixations::Fixation> found = Fixations::detect(trace, Fixations::Parameters());
    QCOMPARE(int(found.size()), lengths.size());
    for (int i = 0; i < lengths.size(); ++i) {
        const Fixations::Fixation &f = found[std::size_t(i)];
        QCOMPARE(f.samples, lengths[i]);
        QVERIFY2(std::hypot(f.mean.x() - means[i].x(), f.mean.y() - means[i].y()) < 1.0,
                 qPrintable(QStringLiteral("mean %1,%2").arg(f.mean.x()).arg(f.mean.y())));
        QVERIFY(f.dispersionPx <= Fixations::Parameters().dispersionPx);
        // First to last sample; a missed sample inside counts.
        QVERIFY(f.durationUs() >= (lengths[i] - 1) * kPeriod && f.durationUs() <= lengths[i] * kPeriod);
        if (i > 0)
            QVERIFY(f.startUs > found[std::size_t(i - 1)].endUs);
    }
}

void TestFixations::csvRow()
{
    Fixations::Fixation f;
    f.startUs = 1000000;
    f.endUs = 1250000;
    f.mean = QPointF(640.256, 360.5);
    f.dispersionPx = 12.8;
    f.samples = 16;
    QCOMPARE(Fixations::csvHeader().count(QLatin1Char(',')), Fixations::csvRow(f, 1280).count(QLatin1Char(',')));
    QCOMPARE(Fixations::csvRow(f, 1280), QStringLiteral("1000000,1250000,250.0,640.26,360.50,12.80,1.000,16"));
    QCOMPARE(Fixations::csvRow(f, 0), QStringLiteral("1000000,1250000,250.0,640.26,360.50,12.80,,16"));
}

QTEST_APPLESS_MAIN(TestFixations)
#include "tst_fixations.moc"
