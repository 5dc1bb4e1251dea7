/*
 * Builds explorer list items that pair a label and an icon with a shared source description;
 * forSource picks the icon by kind and the label through labelFor, which consults the stored
 * publisher configuration. Each item owns an emitter object, deleted with it, because a list item
 * cannot emit signals. setEnabled switches between the icon path and its Disabled variant and
 * changes the text colour.
 */
#include "ui/listobject.h"

#include "settings/settings.h"
#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "network/informationstream.h"
#include "ui/uiresources.h"

#include <QBrush>
#include <QFileInfo>
#include <QIcon>

namespace {

const QColor kEnabledText(220, 220, 220);
const QColor kDisabledText(120, 80, 80);

} // namespace

ListObject::ListObject(const QString &text, const QString &iconPath, const QSharedPointer<Information> &information)
    : QListWidgetItem(text, nullptr, Type), m_iconPath(iconPath), m_information(information),
      m_emitter(new ListObjectEmitter)
{
    applyIcon();
    setForeground(QBrush(kEnabledText));
    if (information)
        setToolTip(information->description());
}

ListObject::~ListObject()
{
    delete m_emitter;
}

ListObject *ListObject::forSource(const QSharedPointer<Information> &information, const Settings *settings)
{
    if (!information)
        return nullptr;
    // Kind is a bit set: FILE is tested before STREAM, and a source with neither bit keeps the
    // camera icon.
    QString icon = QStringLiteral("Camera.png");
    if (information->kind & Information::FILE)
        icon = QStringLiteral("Video.png");
    else if (information->kind & Information::STREAM)
        icon = QStringLiteral("Stream.png");
    return new ListObject(labelFor(*information, settings), UiResources::icon(icon), information);
}

QString ListObject::labelFor(const Information &information, const Settings *settings)
{
    const std::optional<PublisherConfig> config =
        settings ? settings->findPublisherConfig(information.identifier) : std::nullopt;
    const QString stored = config ? config->surname : QString();
    // The two listed camera names with colour 1 or 0 get a fixed role label that overrides any
    // stored name; other devices and colours use the stored name, else the device name.
    if (const auto *device = dynamic_cast<const InformationDevice *>(&information)) {
        if (device->name == QLatin1String("USB2.0 Camera") || device->name == QLatin1String("FHD Camera")) {
            if (device->colour == 1)
                return QStringLiteral("FrontCamera");
            if (device->colour == 0)
                return QStringLiteral("EyeCamera");
        }
        return stored.isEmpty() ? device->name : stored;
    }
    // Other sources prefer the stored name, then their own: an unnamed file uses its path's base,
    // so "/v/run.take.mp4" gives "run.take", and an unnamed stream uses its address text.
    if (!stored.isEmpty())
        return stored;
    if (const auto *file = dynamic_cast<const InformationFile *>(&information))
        return file->name.isEmpty() ? QFileInfo(file->moviePath).completeBaseName() : file->name;
    if (const auto *stream = dynamic_cast<const InformationStream *>(&information))
        return stream->streamName.isEmpty() ? stream->address.toString() : stream->streamName;
    return information.identifier;
}

QString ListObject::disabledIconPath(const QString &iconPath)
{
    const int dot = iconPath.lastIndexOf(QLatin1Char('.'));
    // A dot at or before the last slash belongs to a folder, so the suffix is appended:
    // "a.b/Camera" becomes "a.b/CameraDisabled".
    if (dot <= iconPath.lastIndexOf(QLatin1Char('/')))
        return iconPath + QStringLiteral("Disabled");
    return iconPath.left(dot) + QStringLiteral("Disabled") + iconPath.mid(dot);
}

void ListObject::setEnabled(bool state)
{
    if (state == m_enabled)
        return;
    m_enabled = state;
    applyIcon();
    setForeground(QBrush(state ? kEnabledText : kDisabledText));
}

void ListObject::applyIcon()
{
    if (m_iconPath.isEmpty()) {
        setIcon(QIcon());
        return;
    }
    setIcon(QIcon(UiResources::path(shownIconPath())));
}
