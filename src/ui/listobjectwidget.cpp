/*
 * A single-selection, drag-only list of ListObject items that re-emits its selection as
 * objectSelected and offers a per-item context menu. The menu's actions go to rename, showInfo and
 * disconnectStream. rename feeds applyName, which stores the new label in the settings' publisher
 * configuration when one exists. disconnectStream sends a QUIT message on the item's stream and
 * leaves removal of the item to whoever listens to its emitter's wantDelete.
 */
#include "ui/listobjectwidget.h"

#include "settings/settings.h"
#include "media/information.h"
#include "network/binmessage.h"
#include "network/informationstream.h"
#include "network/videostream.h"
#include "ui/listobject.h"
#include "ui/uiresources.h"

#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace {

const char *const kHoverStyle = "QListView::item:hover {\t\t\t\t\t\t\tcolor:rgb(210,210,210);\t\t\t\t\t\t\t"
                                "background:rgba(241, 164, 22, 0.6); \t\t\tborder: 1px solid rgb(241, 164, 22);\t\t}";

} // namespace

ListObjectWidget::ListObjectWidget(QWidget *parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("ListObjectWidget"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setStyleSheet(QString::fromLatin1(kHoverStyle));
    // selectedObject can be null, so listeners get null when the selection is cleared or lands on
    // an item that is not a ListObject.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] { emit objectSelected(selectedObject()); });
}

ListObject *ListObjectWidget::selectedObject() const
{
    const QList<QListWidgetItem *> items = selectedItems();
    // Only the first selected item counts; single selection allows no more than one.
    if (items.isEmpty() || items.first()->type() != ListObject::Type)
        return nullptr;
    return static_cast<ListObject *>(items.first());
}

QMenu *ListObjectWidget::contextMenuFor(ListObject *item)
{
    if (!item || !item->information())
        return nullptr;
    auto *menu = new QMenu(QStringLiteral("Context menu"), this);
    menu->setTitle(QStringLiteral("Context menu"));
    const QPointer<ListObjectWidget> self(this);
    // The item may be dropped while the menu is open: find it again by row.
    const int row = this->row(item);
    // The actions run later, so itemAt yields the item only while the widget still exists and the
    // same pointer still sits at the remembered row; if the rows shifted or the item was removed,
    // the action does nothing.
    auto itemAt = [self, row, item]() -> ListObject * {
        if (!self || self->item(row) != item)
            return nullptr;
        return item;
    };
    menu->addAction(QIcon(UiResources::path(UiResources::icon(QStringLiteral("Rename.png")))), QStringLiteral("Rename"),
                    this, [this, itemAt] {
                        if (ListObject *it = itemAt())
                            rename(it);
                    });
    menu->addAction(QIcon(UiResources::path(UiResources::icon(QStringLiteral("Configuration.png")))),
                    QStringLiteral("Info"), this, [this, itemAt] {
                        if (ListObject *it = itemAt())
                            showInfo(it);
                    });
    // Disconnect is offered only when the source's kind has the STREAM bit.
    if (item->information()->kind & Information::STREAM) {
        menu->addAction(QIcon(UiResources::path(UiResources::icon(QStringLiteral("Close.png")))),
                        QStringLiteral("Disconnect"), this, [itemAt] {
                            if (ListObject *it = itemAt())
                                disconnectStream(it);
                        });
    }
    return menu;
}

void ListObjectWidget::contextMenuEvent(QContextMenuEvent *event)
{
    auto *object = dynamic_cast<ListObject *>(itemAt(event->pos()));
    QMenu *menu = contextMenuFor(object);
    if (!menu)
        return;
    // exec blocks until the menu closes, so the menu and its actions can be deleted right after.
    menu->exec(event->globalPos());
    delete menu;
}

void ListObjectWidget::fitHeightToRows(int minimumRows)
{
    // An empty list has no row to measure, so one text line plus 8 pixels is used. Example: rows
    // of 20 pixels, 3 items, minimumRows 1 and a frame width of 1 give 20 * 3 + 2 + 2 = 64.
    const int rowHeight = count() > 0 ? sizeHintForRow(0) : fontMetrics().height() + 8;
    setFixedHeight(rowHeight * std::max(count(), minimumRows) + 2 * frameWidth() + 2);
}

void ListObjectWidget::rename(ListObject *item)
{
    if (!item)
        return;
    bool accepted = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New name :"),
                                               QLineEdit::Normal, item->text(), &accepted);
    // A cancelled dialog leaves accepted false; an accepted but empty name is refused by
    // applyName.
    if (accepted)
        applyName(item, name);
}

bool ListObjectWidget::applyName(ListObject *item, const QString &name)
{
    if (!item || name.isEmpty())
        return false;
    item->setText(name);
    if (item->information()) {
        // Without settings, or without a configuration for this identifier, only the label changes
        // and nothing is stored.
        if (std::optional<PublisherConfig> config =
                m_settings ? m_settings->findPublisherConfig(item->information()->identifier) : std::nullopt) {
            config->surname = name;
            m_settings->storePublisherConfig(*config);
        }
    }
    return true;
}

void ListObjectWidget::showInfo(ListObject *item)
{
    if (!item || !item->information())
        return;
    auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Info"), item->information()->description(),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("InfoBox"));
    box->setTextFormat(Qt::RichText);
    box->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    // open shows the box without blocking; WA_DeleteOnClose frees it on close, since no pointer to
    // it is kept.
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->open();
}

void ListObjectWidget::disconnectStream(ListObject *item)
{
    if (!item)
        return;
    const auto *information = dynamic_cast<const InformationStream *>(item->information().data());
    // A source that is not a stream, or a stream without a stream object, sends nothing, but
    // wantDelete is still emitted.
    if (information && information->stream) {
        Protocole::BinMessage quit;
        quit.setContent(Protocole::QUIT, std::string());
        information->stream->sendMessage(quit);
    }
    emit item->emitter()->wantDelete();
}
