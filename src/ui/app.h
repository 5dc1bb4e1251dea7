#pragma once

#include "media/frame.h"
#include "media/information.h"
#include "media/publisher.h"
#include "ui/appservices.h"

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
// area with the task bar under it, the explorer on the right. It shows the
// program's open sources, each in a floating panel under its unique name,
// wired to the menus: a source the user connects is added to the list and
// gets its panel; a panel closed takes its source out of the list. It has
// the File menu, the panels' context menu, full screen, Space (play or pause
// every source), opening movie files and F1 (a small picture of the screen).
// The application's window derives from it and fills in the hooks.
class App : public QMainWindow
{
    Q_OBJECT

public:
    // Shows and drives the program's services (every one of them set).
    explicit App(const AppServices &services, QWidget *parent = nullptr);
    // Removes every panel (their sources stop, recordings end).
    ~App() override;

    const AppServices &services() const { return m_services; }
    Settings *settings() const { return m_services.settings; }

    MenuConfig *menuConfig() const { return m_config; }
    MenuExplorer *menuExplorer() const { return m_explorer; }
    MenuTaskbar *menuTaskbar() const { return m_taskbar; }
    Placenta *placenta() const { return m_placenta; }
    // The open sources, in the order they were opened.
    QList<Publisher> publishers() const;
    QAction *openAction() const { return m_open; }
    QAction *fullScreenAction() const { return m_fullScreen; }
    QAction *quitAction() const { return m_quit; }

    // `name` with every "." made "_", followed by "(2)", "(3)", ... when an
    // open source already has it.
    QString uniqueName(const QString &name) const;
    // Adds the source to the open sources, which opens its panel; returns its name.
    QString createSprite(Publisher publisher);
    // Places any panel in the central area with its task-bar button, and wires it.
    void addSprite(GrowableWidget *widget);

    // The panel's context menu ("Configuration", "Restore", "Maximize",
    // "Minimize"); the caller owns it.
    QMenu *contextMenuFor(GrowableWidget *panel);
    // Space: plays every source, or pauses every source when they were played.
    void playPauseAll();
    bool playToggle() const { return m_playToggle; }
    // F1: the screen, scaled to 960 x 540, in the window "Little screen".
    void showLittleScreen();
    QLabel *littleScreen() const { return m_littleScreen; }
    // What closing the window now would end, as a question for the user
    // (a recording running, ...); empty when nothing would be lost.
    virtual QString closeQuestion() const;
    // The last message shown to the user (they never block the window).
    QMessageBox *lastMessage() const { return m_message; }

public slots:
    // Closes a panel: it leaves the menus and the list, and is deleted from the event loop.
    void removeSprite(GrowableWidget *widget);
    // Opens a movie file ("avi", "mp4" or "mkv") as a new source; anything
    // else is ignored. A file no decoder reads brings a message, nothing else.
    virtual void openFile(const QString &path, const QString &type);
    // The movies given on a program's command line, opened once the event loop runs.
    void openFilesLater(const QStringList &paths);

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
    void showSource(const Publisher &publisher);
    void forgetSource(const Publisher &publisher);
    void removeAllPanels();
    void toggleFullScreen();

    MenuConfig *m_config;
    MenuExplorer *m_explorer;
    MenuTaskbar *m_taskbar;
    Placenta *m_placenta;
    AppServices m_services;
    bool m_playToggle = false; // Space plays (false) or pauses (true) next
    QAction *m_open = nullptr;
    QAction *m_fullScreen = nullptr;
    QAction *m_quit = nullptr;
    QPointer<QLabel> m_littleScreen;
    QPointer<QMessageBox> m_message;
    bool m_panelsRemoved = false;
};
