/*
 * Lists one row per entry of a filter manager, forwards each row's change to the manager, and
 * shows the latest treatment time and a GPU checkbox. Each treatment report from the hook stores
 * its number atomically and queues a refreshTreatment only when none is pending; that call clears
 * the flag and shows the newest stored value. The hook is opened only when there is a manager and
 * is closed in the destructor.
 */
#include "ui/filterlistview.h"

#include "media/gpu/gpulayer.h"
#include "media/managerfilter.h"
#include "ui/editorrows.h"
#include "ui/filteritemview.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

FilterListView::FilterListView(const QSharedPointer<Yx::ManagerFilter> &filters, QWidget *parent)
    : QWidget(parent), m_filters(filters)
{
    setObjectName(QStringLiteral("FilterListView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    QList<QLabel *> names;
    const QVector<Yx::ManagerFilter::Filter> entries =
        filters ? filters->filters() : QVector<Yx::ManagerFilter::Filter>();
    for (const Yx::ManagerFilter::Filter &entry : entries) {
        auto *item = new FilterItemView(entry, this);
        layout->addWidget(item);
        m_items.append(item);
        names.append(item->nameLabel());
        connect(item, &FilterItemView::onFilterModified, this, [this](const Yx::ManagerFilter::Filter &filter) {
            if (m_filters)
                m_filters->setFilter(filter.id, filter.value, filter.enabled);
        });
    }
    EditorRows::alignNames(names);

    m_treatment = new QLabel(QStringLiteral("Treatment time : 0ms."), this);
    m_treatment->setObjectName(QStringLiteral("TreatmentLabel"));
    layout->addWidget(m_treatment);
    m_gpu = new QCheckBox(QStringLiteral("Gpu compute"), this);
    m_gpu->setChecked(filters && filters->gpu());
    // Without a usable GPU the box is disabled and its tooltip gives the reason.
    if (!Yx::gpuUsable()) {
        m_gpu->setEnabled(false);
        m_gpu->setToolTip(EditorRows::noGpuReason());
    }
    layout->addWidget(m_gpu);
    connect(m_gpu, &QCheckBox::toggled, this, [this](bool gpu) {
        if (m_filters)
            m_filters->setGpu(gpu);
    });

    if (filters) {
        m_hook.open(filters.data(), &Yx::ManagerFilter::onNewTreatment, [this](double milliseconds) {
            m_latestTreatment.store(milliseconds);
            // exchange returns the old flag, so only the first report since the last refresh
            // queues a call; three reports before it runs show only the third.
            if (!m_treatmentPending.exchange(true))
                QMetaObject::invokeMethod(this, "refreshTreatment", Qt::QueuedConnection);
        });
    }
}

FilterListView::~FilterListView()
{
    // Closed here so that reports stop reaching this widget once it is destroyed.
    m_hook.close();
}

void FilterListView::setShowMirror(bool show)
{
    m_showMirror = show;
    for (FilterItemView *item : qAsConst(m_items)) {
        const quint8 id = item->filter().id;
        // Only the two mirror entries are shown or hidden; the other rows are left as they are.
        if (id == Yx::ManagerFilter::MIRROR_X || id == Yx::ManagerFilter::MIRROR_Y)
            item->setVisible(show);
    }
}

QString FilterListView::treatmentText(double milliseconds)
{
    // 'g' with 6 significant digits: 12.3456789 shows as "Treatment time : 12.3457ms.".
    return QStringLiteral("Treatment time : ") + QString::number(milliseconds, 'g', 6) + QStringLiteral("ms.");
}

void FilterListView::refreshTreatment()
{
    m_treatmentPending.store(false);
    m_treatment->setText(treatmentText(m_latestTreatment.load()));
}
