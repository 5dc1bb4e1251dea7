/*
 * Loads per-frame ground truth from a side file into a vector indexed by frame number, then scores
 * detected eyes against it one frame at a time. load must run first: add looks frames up in
 * m_truth and ignores any without a valid entry, so before a successful load every frame is
 * ignored. add sorts each frame by the truth's lid state into closed, fully open or half-open, and
 * bumps the matching counters. summary turns those counters into one sentence.
 */
#include "truthcheck.h"

#include "media/sidefile.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>

bool TruthCheck::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The truth file %1 cannot be read.").arg(path);
        return false;
    }
    const Yx::SideFileLayout layout = Yx::readSideFileLayout(file);
    // A layout with no lines or no pairs per line leaves nothing to read, so loading stops before
    // the vector is sized.
    if (layout.lineCount <= 0 || layout.pairsPerLine <= 0) {
        *error = QStringLiteral("The truth file %1 holds no frame.").arg(path);
        return false;
    }
    // Every line gets a default, invalid Truth up front, so index i stays frame i even when lines
    // are skipped below.
    m_truth.assign(std::size_t(layout.lineCount), Truth());
    int usable = 0;
    for (int i = 0; i < layout.lineCount; ++i) {
        const Yx::SideFileEntry entry = Yx::readSideFileEntry(file, layout, i);
        // Lines with no pairs, or whose marker is not 2, stay invalid and are later ignored by
        // add.
        if (entry.pairs.empty() || Yx::frameDataValue(entry.pairs, Yx::MARKER, -1) != 2)
            continue;
        Truth &t = m_truth[std::size_t(i)];
        t.x = Yx::frameDataValue(entry.pairs, Yx::POSITION_X);
        t.y = Yx::frameDataValue(entry.pairs, Yx::POSITION_Y);
        t.radius = Yx::frameDataValue(entry.pairs, Yx::RADIUS);
        t.closed = Yx::frameDataValue(entry.pairs, Yx::BLINK) == 1;
        t.openness = Yx::frameDataValue(entry.pairs, Yx::EYE_MEASURE);
        t.valid = true;
        ++usable;
    }
    if (usable == 0) {
        *error = QStringLiteral("The truth file %1 holds no eye frame.").arg(path);
        return false;
    }
    return true;
}

void TruthCheck::add(int frame, const Visage_::Eye &eye)
{
    if (frame < 0 || frame >= int(m_truth.size()) || !m_truth[std::size_t(frame)].valid)
        return;
    const Truth &t = m_truth[std::size_t(frame)];
    // Closed is checked before openness, so a frame marked closed counts as closed whatever its
    // openness, and its position and radius are not compared.
    if (t.closed) {
        ++m_closed;
        m_readClosed += eye.closed ? 1 : 0;
    } else if (t.openness == 100) {
        ++m_open;
        // Straight-line distance in pixels: truth at (100, 50) and a detection at (101, 52) give
        // about 2.24, over the 2.0 tolerance, so that frame is not on target.
        const double error = std::hypot(eye.centreX - t.x, eye.centreY - t.y);
        m_onTarget += !eye.closed && error <= tolerance ? 1 : 0;
        // A frame read as closed counts against the centre score but adds no radius error.
        if (!eye.closed) {
            const int radiusError = std::abs(eye.radius - t.radius);
            m_radiusErrorSum += radiusError;
            m_radiusErrorMax = std::max(m_radiusErrorMax, radiusError);
            ++m_radiusMeasured;
        }
    } else {
        ++m_halfOpen;
    }
}

QString TruthCheck::summary() const
{
    // An empty category gives 0.0 rather than dividing by zero, so summary works before any frame
    // is added.
    const auto percent = [](int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; };
    return QStringLiteral("centre within %1 px on %2% of %3 open-eye frames, radius off by %4 px on average (at "
                          "most %5 px); %6% of %7 closed frames reported closed; %8 half-open frames left out")
        .arg(tolerance)
        .arg(percent(m_onTarget, m_open), 0, 'f', 1)
        .arg(m_open)
        .arg(meanRadiusError(), 0, 'f', 2)
        .arg(m_radiusErrorMax)
        .arg(percent(m_readClosed, m_closed), 0, 'f', 1)
        .arg(m_closed)
        .arg(m_halfOpen);
}
