#pragma once

#include <QListWidget>

class ListObject;
class Settings;
class QMenu;

// An explorer list of sources. Items can be dragged onto the central area;
// a described item has a context menu: "Rename", "Info" and, for a network
// stream, "Disconnect".
class ListObjectWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit ListObjectWidget(QWidget *parent = nullptr);

    // Where renamed sources keep their name (may be null).
    void setSettings(Settings *settings) { m_settings = settings; }
    Settings *settings() const { return m_settings; }

    // The selected item, or null (also for a selected item that is no ListObject).
    ListObject *selectedObject() const;
    // The item's context menu (null for an item without description); the
    // caller owns it.
    QMenu *contextMenuFor(ListObject *item);
    // Fixes the height to the rows (at least `minimumRows`).
    void fitHeightToRows(int minimumRows = 1);

    // Asks for a new name ("Rename"); an empty answer changes nothing.
    void rename(ListObject *item);
    // Gives the item a new label and, when its source has a stored
    // configuration, stores the name. An empty name changes nothing.
    bool applyName(ListObject *item, const QString &name);
    // Shows the description ("Info") in a message box that does not block.
    void showInfo(ListObject *item);
    // Sends "QUIT" on the item's stream and asks for the item to be dropped.
    static void disconnectStream(ListObject *item);

signals:
    void objectSelected(ListObject *object);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Settings *m_settings = nullptr;
};
