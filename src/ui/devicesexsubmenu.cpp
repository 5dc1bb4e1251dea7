/*
 * Fills four sectioned lists from the media manager and the saved recent cameras, and rebuilds
 * them whenever the manager reports a change in its devices. Selecting a camera in either camera
 * list lists its usable format names; selecting a name lists its sizes, each tagged with its index
 * in the camera's formats. Clicking or activating a size records that format under the camera's
 * path and sets it on the camera when the camera already has a format. Each camera object keeps
 * one shared description, refreshed when its format changes.
 */
#include "ui/devicesexsubmenu.h"

#include "media/captureformat.h"
#include "media/device.h"
#include "media/informationmemorydevice.h"
#include "media/managermedia.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/recentsources.h"
#include "ui/shrinkablewidget.h"

namespace {

// The index is taken when the sizes are listed, so it is checked against the camera's current list
// before use.
const int kFormatRole = Qt::UserRole + 1; // index of the format in the camera's list

} // namespace

DevicesExSubmenu::DevicesExSubmenu(const QSharedPointer<Yx::ManagerMedia> &manager, QWidget *parent)
    : ExSubmenu(parent), m_manager(manager)
{
    setObjectName(QStringLiteral("DevicesExSubmenu"));
    m_cameras = addList();
    m_cameras->setObjectName(QStringLiteral("CamerasList"));
    m_formats = new ListObjectWidget(this);
    m_formats->setObjectName(QStringLiteral("FormatsList"));
    m_formats->setDragEnabled(false);
    m_dimensions = new ListObjectWidget(this);
    m_dimensions->setObjectName(QStringLiteral("DimensionsList"));
    m_dimensions->setDragEnabled(false);
    m_lastDevices = addList();
    m_lastDevices->setObjectName(QStringLiteral("LastDevicesList"));
    // The order of the sections matters: entries 1 and 2 are refitted when the formats and the
    // sizes are listed again.
    m_sections[0] = addSection(QStringLiteral("Cameras detected"), m_cameras);
    m_sections[1] = addSection(QStringLiteral("Formats"), m_formats);
    m_sections[2] = addSection(QStringLiteral("Dimensions"), m_dimensions);
    m_sections[3] = addSection(QStringLiteral("Last devices used"), m_lastDevices);

    connect(m_cameras, &ListObjectWidget::objectSelected, this, &DevicesExSubmenu::showFormatsOf);
    connect(m_lastDevices, &ListObjectWidget::objectSelected, this, &DevicesExSubmenu::showFormatsOf);
    // Only the first selected format counts; its text is the format name.
    connect(m_formats, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> items = m_formats->selectedItems();
        if (!items.isEmpty())
            showDimensions(items.first()->text());
    });
    // Both a click and an activation choose the size; choosing it again does not reset a camera
    // already in that format.
    connect(m_dimensions, &QListWidget::itemClicked, this, &DevicesExSubmenu::chooseDimension);
    connect(m_dimensions, &QListWidget::itemActivated, this, &DevicesExSubmenu::chooseDimension);
    if (m_manager)
        connect(m_manager.data(), &Yx::ManagerMedia::onDevicesListChanged, this, &DevicesExSubmenu::setContent);
    setContent();
}

void DevicesExSubmenu::setContent()
{
    // Everything is cleared, including the camera whose formats were shown, so no list keeps
    // referring to a device that may be gone.
    m_cameras->clear();
    m_lastDevices->clear();
    m_formats->clear();
    m_dimensions->clear();
    m_shownCamera.reset();
    // Without a manager the device list is empty, and the recent cameras all appear disabled.
    const QVector<QSharedPointer<Yx::Device>> devices = m_manager ? m_manager->devices() : decltype(devices)();
    for (const QSharedPointer<Yx::Device> &device : devices) {
        m_cameras->addItem(ListObject::forSource(descriptionOf(device)));
    }
    for (const RecentSources::Entry &entry : RecentSources::load(RecentSources::DEVICES)) {
        QSharedPointer<Yx::Device> present;
        // A recent entry counts as plugged in when an open device has its path; with several, the
        // last one in the manager's order is taken.
        for (const QSharedPointer<Yx::Device> &device : devices) {
            if (device->devicePath() == entry.path && device->isOpen())
                present = device;
        }
        auto information = QSharedPointer<InformationMemoryDevice>::create(
            present, present ? present->output() : QSharedPointer<Yx::DeviceComponent::Output>(), entry.lastUsed);
        // An absent camera has no device or output, so its name, path and identifier come from the
        // saved entry, the identifier being the path.
        if (!present) {
            information->name = entry.name;
            information->path = entry.path;
            information->identifier = entry.path;
        }
        ListObject *item = ListObject::forSource(information, settings());
        if (!present) {
            item->setEnabled(false);
            item->setToolTip(QStringLiteral("This camera is not plugged in."));
        }
        m_lastDevices->addItem(item);
    }
    for (ShrinkableWidget *section : m_sections)
        fitSection(section);
}

QSharedPointer<InformationDevice> DevicesExSubmenu::descriptionOf(const QSharedPointer<Yx::Device> &device)
{
    // Cameras that went away take their descriptions with them.
    for (auto it = m_descriptions.begin(); it != m_descriptions.end();) {
        // Descriptions whose device is gone or no longer listed by the manager are dropped before
        // the lookup, so the hash does not keep them.
        if (it.value()->device.isNull() || (m_manager && !m_manager->devices().contains(it.value()->device)))
            it = m_descriptions.erase(it);
        else
            ++it;
    }
    // operator[] inserts an empty entry for a new camera, which is filled in just below through
    // this reference.
    QSharedPointer<InformationDevice> &description = m_descriptions[device.data()];
    if (!description) {
        description = QSharedPointer<InformationDevice>::create(device, device->output());
        // The connection holds the description weakly: once it is dropped from the hash and
        // released elsewhere, a format change does nothing.
        const QWeakPointer<InformationDevice> weak = description;
        connect(device.data(), &Yx::Device::onFormatChanged, this, [weak] {
            if (const QSharedPointer<InformationDevice> described = weak.toStrongRef())
                described->setOutput(described->device->output());
        });
    }
    return description;
}

QSharedPointer<Information> DevicesExSubmenu::selectedSource() const
{
    QSharedPointer<Information> source = ExSubmenu::selectedSource();
    const auto *camera = dynamic_cast<const InformationDevice *>(source.data());
    // A recent camera that is not plugged in has no device, and a closed camera is not offered
    // either.
    if (!camera || !camera->device || !camera->device->isOpen())
        return {};
    return source;
}

QString DevicesExSubmenu::dimensionText(const Yx::DeviceComponent::CaptureFormat &format)
{
    // Rates print with up to six significant digits: 30 gives "30fps", 29.97 gives "29.97fps". The
    // text also merges duplicate sizes and finds the camera's current one.
    return QStringLiteral("%1 x %2 [%3fps]")
        .arg(format.width)
        .arg(format.height)
        .arg(QString::number(format.fps, 'g', 6));
}

void DevicesExSubmenu::showFormatsOf(ListObject *camera)
{
    m_formats->clear();
    m_dimensions->clear();
    m_shownCamera.reset();
    if (!camera)
        return;
    m_shownCamera = camera->information().dynamicCast<InformationDevice>();
    if (!m_shownCamera || !m_shownCamera->device)
        return;
    QStringList names;
    // Each name is kept once, in the camera's order, and only for usable formats.
    for (const auto &format : m_shownCamera->device->formats()) {
        if (format->usable() && !names.contains(format->name))
            names.append(format->name);
    }
    for (const QString &name : names)
        m_formats->addItem(new ListObject(name, QString()));
    // The camera's current format, shown without being chosen again.
    if (const auto current = m_shownCamera->device->format()) {
        const int row = names.indexOf(current->name);
        if (row >= 0) {
            // Blocking the signals stops the selection lambda from listing the sizes a second
            // time; showDimensions runs directly, and selecting the current size here does not
            // choose it, since choosing follows clicks and activations only.
            QSignalBlocker block(m_formats);
            m_formats->setCurrentRow(row);
            showDimensions(current->name);
            const QList<QListWidgetItem *> same = m_dimensions->findItems(dimensionText(*current), Qt::MatchExactly);
            if (!same.isEmpty())
                same.first()->setSelected(true);
        }
    }
    fitSection(m_sections[1]);
}

void DevicesExSubmenu::showDimensions(const QString &formatName)
{
    m_dimensions->clear();
    if (!m_shownCamera || !m_shownCamera->device)
        return;
    const auto formats = m_shownCamera->device->formats();
    for (int i = 0; i < formats.size(); ++i) {
        if (!formats[i]->usable() || formats[i]->name != formatName)
            continue;
        const QString text = dimensionText(*formats[i]);
        // Entries with the same text collapse to the first: two usable 640 x 480 at 30 fps formats
        // under one name give one row, tagged with the lower index.
        if (!m_dimensions->findItems(text, Qt::MatchExactly).isEmpty())
            continue;
        auto *item = new ListObject(text, QString());
        item->setData(kFormatRole, i);
        m_dimensions->addItem(item);
    }
    fitSection(m_sections[2]);
}

void DevicesExSubmenu::chooseDimension(QListWidgetItem *item)
{
    if (!item || !m_shownCamera || !m_shownCamera->device)
        return;
    const QSharedPointer<Yx::Device> device = m_shownCamera->device;
    const auto formats = device->formats();
    const int index = item->data(kFormatRole).toInt();
    if (index < 0 || index >= formats.size())
        return;
    // The choice is remembered by device path even when nothing changes on the camera, replacing
    // any earlier one.
    m_chosen.insert(device->devicePath(), formats[index]);
    // A camera already in use switches now; another one takes it when connected.
    if (device->format() && !device->format()->sameAs(*formats[index])) {
        device->setFormat(formats[index]);
        m_shownCamera->setOutput(device->output());
    }
}

QSharedPointer<Yx::DeviceComponent::CaptureFormat> DevicesExSubmenu::chosenFormat(const QString &devicePath) const
{
    return m_chosen.value(devicePath);
}
