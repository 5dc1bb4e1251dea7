#pragma once

#include <QListWidgetItem>
#include <QObject>
#include <QSharedPointer>

class Information;
class Settings;

// Carries an explorer item's requests out of the item (a list item is no QObject).
class ListObjectEmitter : public QObject
{
    Q_OBJECT

signals:
    // The item's source went away (a stream was disconnected): drop the item.
    void wantDelete();
};

// One entry of an explorer list: a source with its description (null for a
// folder or a format), shown with its label and icon. A disabled entry
// (a remembered source that is not there any more) greys its icon and text
// and cannot be connected.
class ListObject : public QListWidgetItem
{
public:
    // Item types of the explorer lists.
    enum : int { Type = QListWidgetItem::UserType + 1 };

    ListObject(const QString &text, const QString &iconPath, const QSharedPointer<Information> &information = {});
    ~ListObject() override;

    // An item for a source, labelled and given an icon by its kind.
    // `settings` (may be null) gives the stored name.
    static ListObject *forSource(const QSharedPointer<Information> &information, const Settings *settings = nullptr);
    // The label of a source: the rig's cameras by their role when their colour
    // is known, else the stored name, else the source's own name.
    static QString labelFor(const Information &information, const Settings *settings = nullptr);

    QString iconPath() const { return m_iconPath; }
    // The icon file shown: iconPath, or its "Disabled" variant.
    QString shownIconPath() const { return m_enabled ? m_iconPath : disabledIconPath(m_iconPath); }
    QSharedPointer<Information> information() const { return m_information; }
    bool isEnabled() const { return m_enabled; }
    // Switches the icon to its "Disabled" variant and the text colour.
    void setEnabled(bool state);
    ListObjectEmitter *emitter() const { return m_emitter; }

    // "Resources/Style/Icones/Camera.png" -> "Resources/Style/Icones/CameraDisabled.png".
    static QString disabledIconPath(const QString &iconPath);

private:
    void applyIcon();

    QString m_iconPath;
    QSharedPointer<Information> m_information;
    bool m_enabled = true;
    ListObjectEmitter *m_emitter;
};
