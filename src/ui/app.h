#pragma once

#include "media/frame.h"
#include "media/information.h"
#include "media/publisher.h"

#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

class GrowableWidget;
class MenuConfig;
class MenuExplorer;
class MenuTaskbar;
class Placenta;
class QAction;

class QMenu;

class ShrinkableWidget;
class Sprite;

// The main window's frame: the configuration menu on the left, the central
// area with the task bar under it, the explorer on the right. It keeps the
// list of open sources, turns each source the user connects into a floating
// panel with a unique name, wires it to the menus and removes it again; and
// it has the File menu, the panels' context menu, full screen, Space (play
// or pause every source), opening movie files and F1 (a small picture of the
// screen). The application's window derives from it and fills in the hooks.
class App : public QMainWindow
{
    Q_OBJECT

public:
    // Reads the persisted settings first, then builds the window.
    explicit App(QWidget *parent = nullptr);
    // Removes every panel (their sources stop, recordings end) and writes the settings.
    ~App() override;

    MenuConfig *menuConfig() const { return m_config; }
    MenuExplorer *menuExplorer() const { return m_explorer; }
    MenuTaskbar *menuTaskbar() const { return m_taskbar; }
    Placenta *placenta() const { return m_placenta; }
    QList<Publisher> publishers() const { return m_publishers; }
    QAction *openAction() const { return m_open; }
    QAction *fullScreenAction() const { return m_fullScreen; }
    QAction *quitAction() const { return m_quit; }

    // `name` with every "." made "_", followed by "(2)", "(3)", ... when an
    // open source already has it.
    QString uniqueName(const QString &name) const;
    // Opens a panel for the source; returns its name.
    QString createSprite(Publisher publisher);
    // Places any panel in the central area with its task-bar button, and wires it.
    void addSprite(GrowableWidget *widget);

    // The panel's context menu ("Configuration", "Restore", "Maximize",
    // "Minimize"); the caller owns it.
    QMenu *contextMenuFor(GrowableWidget *panel);
    // Space: plays every source, or pauses every source when they were played.
    void playPauseAll();
    static bool playToggle();
    // F1: the screen, scaled to 960 x 540, in the window "Little screen".
    void showLittleScreen();
    QLabel *littleScreen() const { return m_littleScreen; }
    // The last message shown to the user (they never block the window).
    QMessageBox *lastMessage() const { return m_message; }

public slots:
    // Closes a panel: it leaves the menus and the list, and is deleted from the event loop.
    void removeSprite(GrowableWidget *widget);
    // Opens a movie file ("avi", "mp4" or "mkv") as a new source; anything
    // else is ignored. A file no decoder reads brings a message, nothing else.
    virtual void openFile(const QString &path, const QString &type);

protected slots:
    // Wires the three menus to the window.
    virtual void connectMenus();
    // Every frame a panel shows.
    virtual void handleSpriteFrame(Sprite *sprite, Yx::Frame frame, Information::Information_role role);
    // First step of a panel's removal.
    virtual void handleSpriteRemoved(GrowableWidget *widget);
    // First step of closing the window.
    virtual void prepareClose();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

    // Shows a message that does not block the window.
    void showMessage(const QString &text);

private:
    void buildFileMenu();
    void openContextMenu(GrowableWidget *panel, const QPoint &globalPosition);
    void grantSize(ShrinkableWidget *menu, QSize size);
    void takePanel(GrowableWidget *widget, bool deleteNow);
    void removeAllPanels();
    void toggleFullScreen();

    MenuConfig *m_config;
    MenuExplorer *m_explorer;
    MenuTaskbar *m_taskbar;
    Placenta *m_placenta;
    QList<Publisher> m_publishers;
    QAction *m_open = nullptr;
    QAction *m_fullScreen = nullptr;
    QAction *m_quit = nullptr;
    QPointer<QLabel> m_littleScreen;
    QPointer<QMessageBox> m_message;
    bool m_panelsRemoved = false;
};
