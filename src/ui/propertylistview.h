#pragma once

#include <QSharedPointer>
#include <QVector>
#include <QWidget>

class PropertyItemView;
namespace Yx {
class Device;
}

// The editor of a camera's properties: one row per property of the device,
// in the device's order (camera control first, then video processing).
class PropertyListView : public QWidget
{
    Q_OBJECT

public:
    explicit PropertyListView(const QSharedPointer<Yx::Device> &device, QWidget *parent = nullptr);

    QVector<PropertyItemView *> items() const { return m_items; }
    // The row of the property named `name` ("Exposure", "Brightness", ...), or null.
    PropertyItemView *item(const QString &name) const;

private:
    QSharedPointer<Yx::Device> m_device;
    QVector<PropertyItemView *> m_items;
};
