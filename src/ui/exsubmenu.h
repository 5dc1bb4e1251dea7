#pragma once

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <QWidget>

class Information;
class ListObject;
class Settings;
class ListObjectWidget;
class QListWidget;
class QListWidgetItem;
class QVBoxLayout;
class ShrinkableWidget;

// A page of the explorer: sections of source lists. The page tells which
// source is selected, clears its selection when another page is chosen, and
// knows the names of the sources already connected.
class ExSubmenu : public QWidget
{
    Q_OBJECT

public:
    explicit ExSubmenu(QWidget *parent = nullptr);

    // Fills the page's lists.
    virtual void setContent();
    // Clears the selection of every list of the page but `view`.
    virtual void clearSelectionUnless(QListWidget *view);
    // The selected source's description, or null when nothing connectable is selected.
    virtual QSharedPointer<Information> selectedSource() const;
    // An item of this page dropped on the central area: selects it. False
    // when `list` is not one of the page's lists or the row is not there.
    virtual bool handleDrop(const QString &name, int row, QObject *list);
    // Reads the sources again and refills the lists.
    virtual void refresh();

    // The sources already shown in a panel: panel name and source identifier.
    void addConnected(const QString &name, const QString &identifier);
    void removeConnected(const QString &name);
    QStringList connectedNames() const;
    bool isConnected(const QString &identifier) const;

    // Gives a section the height of its content (lists: their rows).
    static void fitSection(ShrinkableWidget *section);

    // The source lists of the page.
    QList<ListObjectWidget *> lists() const { return m_lists; }

    // Where the page finds the sources' stored names (may be null); its
    // lists keep renamed sources there.
    void setSettings(Settings *settings);
    Settings *settings() const { return m_settings; }

signals:
    void itemSelected(QListWidget *view, QListWidgetItem *item);

protected:
    // A section docked at the top of the page, titled, holding `content`.
    ShrinkableWidget *addSection(const QString &title, QWidget *content);
    // A list whose selections are announced by itemSelected.
    ListObjectWidget *addList();
    // The selected item of the page's source lists that carries a description.
    ListObject *selectedObject() const;

    QVBoxLayout *m_layout;

private:
    QList<ListObjectWidget *> m_lists;
    QList<QPair<QString, QString>> m_connected;
    Settings *m_settings = nullptr;
};
