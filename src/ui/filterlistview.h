#pragma once

#include "ui/framehook.h"

#include <QSharedPointer>
#include <QVector>
#include <QWidget>

#include <atomic>

class FilterItemView;
class QCheckBox;
class QLabel;
namespace Yx {
class ManagerFilter;
}

// The editor of a source's filter chain: one row per entry, the time the
// chain took on the last picture ("Treatment time : ...ms.") and the
// "Gpu compute" choice. Changes go straight to the chain.
class FilterListView : public QWidget
{
    Q_OBJECT

public:
    explicit FilterListView(const QSharedPointer<Yx::ManagerFilter> &filters, QWidget *parent = nullptr);
    ~FilterListView() override;

    // Shows or hides the mirror rows (shown at construction; a camera's
    // editor hides them, its render properties mirror instead).
    void setShowMirror(bool show);
    bool showsMirror() const { return m_showMirror; }

    // One row per entry of the chain, in chain order (mirrors included).
    QVector<FilterItemView *> items() const { return m_items; }
    QLabel *treatmentLabel() const { return m_treatment; }
    QCheckBox *gpuBox() const { return m_gpu; }

    // "Treatment time : " t (6 significant digits) "ms."
    static QString treatmentText(double milliseconds);

private slots:
    void refreshTreatment();

private:
    QSharedPointer<Yx::ManagerFilter> m_filters;
    QVector<FilterItemView *> m_items;
    QLabel *m_treatment;
    QCheckBox *m_gpu;
    bool m_showMirror = true;
    // The chain reports after every picture, on the source's thread: the
    // latest time is kept here and at most one refresh waits.
    std::atomic<double> m_latestTreatment{0.0};
    std::atomic<bool> m_treatmentPending{false};
    FrameHook m_hook;
};
