/*
 * Builds one PropertyItemView per property the device lists, stacked vertically in the device's
 * order, and finds a row by property name.
 */
#include "ui/propertylistview.h"

#include "media/componentcom.h"
#include "media/device.h"
#include "ui/editorrows.h"
#include "ui/propertyitemview.h"

#include <QLabel>
#include <QVBoxLayout>

PropertyListView::PropertyListView(const QSharedPointer<Yx::Device> &device, QWidget *parent)
    : QWidget(parent), m_device(device)
{
    setObjectName(QStringLiteral("PropertyListView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A null device gives an editor with no rows.
    if (!device)
        return;
    QList<QLabel *> names;
    for (const auto &property : device->properties()) {
        auto *row = new PropertyItemView(property, this);
        layout->addWidget(row);
        m_items.append(row);
        names.append(row->nameLabel());
    }
    // Name labels from every row are handed together to EditorRows.
    EditorRows::alignNames(names);
}

PropertyItemView *PropertyListView::item(const QString &name) const
{
    // Linear search: the first row whose property name matches wins; rows with a null property are
    // skipped.
    for (PropertyItemView *row : m_items) {
        if (row->property() && row->property()->name() == name)
            return row;
    }
    return nullptr;
}
