/*
 * Base class of an explorer page: a top-aligned vertical layout of collapsible sections, each
 * holding a list made by addList or other content. A selection in any list made by addList first
 * clears the other lists, then is announced by itemSelected. selectedSource asks the lists in
 * creation order for a selected item that has a description. A separate list of (panel name,
 * identifier) pairs records which sources are connected. setSettings passes the settings pointer
 * to every list made so far, and addList hands it to each later one.
 */
#include "ui/exsubmenu.h"

#include "media/information.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/shrinkablewidget.h"

#include <QVBoxLayout>

ExSubmenu::ExSubmenu(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ExSubmenu"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_layout->setAlignment(Qt::AlignTop);
}

// Empty here; refresh calls this virtual, so a page that fills lists overrides it.
void ExSubmenu::setContent() {}

void ExSubmenu::refresh()
{
    setContent();
}

void ExSubmenu::clearSelectionUnless(QListWidget *view)
{
    for (ListObjectWidget *list : qAsConst(m_lists)) {
        if (list != view)
            list->clearSelection();
    }
}

ListObject *ExSubmenu::selectedObject() const
{
    // Lists are asked in creation order; a selected item without a description is passed over and
    // the next list is asked.
    for (ListObjectWidget *list : m_lists) {
        ListObject *object = list->selectedObject();
        if (object && object->information())
            return object;
    }
    return nullptr;
}

QSharedPointer<Information> ExSubmenu::selectedSource() const
{
    ListObject *object = selectedObject();
    // A selected item that is disabled gives null, just as no selection does.
    if (!object || !object->isEnabled())
        return {};
    return object->information();
}

bool ExSubmenu::handleDrop(const QString &, int row, QObject *list)
{
    // `list` is matched by address against the page's own lists.
    for (ListObjectWidget *own : qAsConst(m_lists)) {
        if (own != list)
            continue;
        QListWidgetItem *item = own->item(row);
        if (!item)
            return false;
        own->setCurrentItem(item);
        item->setSelected(true);
        return true;
    }
    return false;
}

void ExSubmenu::addConnected(const QString &name, const QString &identifier)
{
    m_connected.append({name, identifier});
}

void ExSubmenu::removeConnected(const QString &name)
{
    // Walks backwards, so removeAt does not shift entries still to be checked; every entry with
    // that name is removed.
    for (int i = m_connected.size() - 1; i >= 0; --i) {
        if (m_connected[i].first == name)
            m_connected.removeAt(i);
    }
}

QStringList ExSubmenu::connectedNames() const
{
    QStringList names;
    for (const auto &entry : m_connected)
        names.append(entry.first);
    return names;
}

bool ExSubmenu::isConnected(const QString &identifier) const
{
    // Matches the identifier, not the panel name, so a source shown in two panels counts as
    // connected until both entries are removed.
    for (const auto &entry : m_connected) {
        if (entry.second == identifier)
            return true;
    }
    return false;
}

ShrinkableWidget *ExSubmenu::addSection(const QString &title, QWidget *content)
{
    auto *section = new ShrinkableWidget(title, ShrinkableWidget::TOP, this);
    section->setObjectName(QStringLiteral("ExSection"));
    section->setHandleHidden(true);
    section->setCentralWidget(content);
    // A section answers its own size requests: it collapses to its title.
    connect(section, &ShrinkableWidget::wannaResize, section, &ShrinkableWidget::applySize);
    m_layout->addWidget(section);
    fitSection(section);
    return section;
}

void ExSubmenu::fitSection(ShrinkableWidget *section)
{
    QWidget *content = section->centralWidget();
    if (!content)
        return;
    int height = content->sizeHint().height();
    // A list's height is the one fitHeightToRows(1) gives it, not its size hint.
    if (auto *list = qobject_cast<ListObjectWidget *>(content)) {
        list->fitHeightToRows(1);
        height = list->height();
    }
    const QMargins margins = section->layout()->contentsMargins();
    // Expanded height is the toggle's height plus the content, the layout spacing, the top and
    // bottom margins and 4; e.g. 20 + 60 + 6 + 4 + 4 + 4 = 98.
    section->setExpandedSize(QSize(section->expandedSize().width(), section->toggle()->sizeHint().height() + height +
                                                                        section->layout()->spacing() + margins.top() +
                                                                        margins.bottom() + 4));
    // A collapsed section gets the 20 by 20 request again after its expanded size changes.
    if (section->isCollapsed())
        section->applySize(QSize(20, 20));
}

void ExSubmenu::setSettings(Settings *settings)
{
    m_settings = settings;
    for (ListObjectWidget *list : qAsConst(m_lists))
        list->setSettings(settings);
}

ListObjectWidget *ExSubmenu::addList()
{
    auto *list = new ListObjectWidget(this);
    list->setSettings(m_settings);
    m_lists.append(list);
    // Deselection leaves no selected items and emits nothing; only a real selection clears the
    // other lists and is announced.
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
        const QList<QListWidgetItem *> items = list->selectedItems();
        if (items.isEmpty())
            return;
        clearSelectionUnless(list);
        emit itemSelected(list, items.first());
    });
    return list;
}
