#pragma once

#include "vision/eye.h"

#include <QString>

#include <vector>

// Accuracy against the truth a synthetic rig wrote (its eye ".yxf": line i
// holds frame i's pupil x, y, radius, closed, openness x 100, marker 2).
// Open-eye frames are those with the lids fully open (openness 100); closed
// frames those the truth marks closed; half-open frames (the lids moving)
// are left out of both and counted apart. The radius error is taken on the
// open-eye frames the detector read as open.
class TruthCheck
{
public:
    // Reads the truth; false with a sentence in `error` when it cannot.
    bool load(const QString &path, QString *error);

    // One analysed frame; frames without a truth line are ignored.
    void add(int frame, const Visage_::Eye &eye);

    int openFrames() const { return m_open; }
    int openOnTarget() const { return m_onTarget; }
    int closedFrames() const { return m_closed; }
    int closedReadClosed() const { return m_readClosed; }
    int halfOpenFrames() const { return m_halfOpen; }
    // Mean and largest absolute radius error, pixels.
    double meanRadiusError() const { return m_radiusMeasured > 0 ? m_radiusErrorSum / m_radiusMeasured : 0.0; }
    int maxRadiusError() const { return m_radiusErrorMax; }
    // "centre within 2 px on 98.7% of 480 open-eye frames, radius off by 0.41 px on average (at most 2 px);
    //  100.0% of 20 closed frames reported closed; 35 half-open frames left out"
    QString summary() const;

    static constexpr double tolerance = 2.0; // pixels

private:
    struct Truth
    {
        bool valid = false;
        int x = 0, y = 0, radius = 0;
        bool closed = false;
        int openness = 0; // x 100
    };
    std::vector<Truth> m_truth;
    int m_open = 0, m_onTarget = 0, m_closed = 0, m_readClosed = 0, m_halfOpen = 0;
    int m_radiusMeasured = 0, m_radiusErrorMax = 0;
    double m_radiusErrorSum = 0;
};
