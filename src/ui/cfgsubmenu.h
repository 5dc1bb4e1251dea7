#pragma once

#include <QWidget>

struct Publisher;

// A page of the configuration menu. It hears of every source the window
// opens and removes.
class CfgSubmenu : public QWidget
{
    Q_OBJECT

public:
    explicit CfgSubmenu(QWidget *parent = nullptr) : QWidget(parent) {}

    virtual void addSource(const Publisher &publisher);
    virtual void removeSource(const Publisher &publisher);

signals:
    // The page's size or content changed (the menu lays itself out again).
    void contentChanged();
    // Told by the base implementations: pages filled by the application
    // follow the sources without a class of their own.
    void onSourceAdded(const Publisher &publisher);
    void onSourceRemoved(const Publisher &publisher);
};
