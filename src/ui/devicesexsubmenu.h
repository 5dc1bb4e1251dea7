#pragma once

#include "ui/exsubmenu.h"

#include <QHash>
#include <QSharedPointer>

class InformationDevice;
class QListWidget;
namespace Yx {
class Device;
class ManagerMedia;
namespace DeviceComponent {
class CaptureFormat;
}
} // namespace Yx

// The camera page of the explorer: the cameras plugged in, the format names
// and sizes of the selected one, and the cameras used in earlier runs (a
// camera that is not plugged in is shown disabled). Choosing a size selects
// that format on the camera, at once when it is running.
class DevicesExSubmenu : public ExSubmenu
{
    Q_OBJECT

public:
    explicit DevicesExSubmenu(const QSharedPointer<Yx::ManagerMedia> &manager, QWidget *parent = nullptr);

    void setContent() override;
    QSharedPointer<Information> selectedSource() const override;

    ListObjectWidget *camerasList() const { return m_cameras; }
    ListObjectWidget *formatsList() const { return m_formats; }
    ListObjectWidget *dimensionsList() const { return m_dimensions; }
    ListObjectWidget *lastDevicesList() const { return m_lastDevices; }

    // The format the user chose for a camera (null: none chosen).
    QSharedPointer<Yx::DeviceComponent::CaptureFormat> chosenFormat(const QString &devicePath) const;
    // "640 x 480 [30fps]".
    static QString dimensionText(const Yx::DeviceComponent::CaptureFormat &format);

private:
    void showFormatsOf(ListObject *camera);
    void showDimensions(const QString &formatName);
    void chooseDimension(QListWidgetItem *item);
    QSharedPointer<InformationDevice> descriptionOf(const QSharedPointer<Yx::Device> &device);

    QSharedPointer<Yx::ManagerMedia> m_manager;
    ListObjectWidget *m_cameras;
    ListObjectWidget *m_formats;
    ListObjectWidget *m_dimensions;
    ListObjectWidget *m_lastDevices;
    ShrinkableWidget *m_sections[4];
    QSharedPointer<InformationDevice> m_shownCamera; // whose formats are listed
    QHash<QString, QSharedPointer<Yx::DeviceComponent::CaptureFormat>> m_chosen;
    // One description per camera object, shared with its panel, so that a
    // format change shows everywhere.
    QHash<Yx::Device *, QSharedPointer<InformationDevice>> m_descriptions;
};
