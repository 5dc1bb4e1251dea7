#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

class InsideGrowable;
class QMouseEvent;
class TitleBar;

// A floating panel inside the central area: a title bar over one content
// widget. The user moves it by its title bar or frame and resizes it by its
// edges and corners, always inside its parent; it can be minimised to its
// task-bar button, maximised over its parent, and restored.
class GrowableWidget : public QWidget
{
    Q_OBJECT

public:
    // Bits of the edges under the mouse.
    enum Edge : int { RIGHT = 1, LEFT = 2, TOP = 4, BOTTOM = 8 };
    // Mouse activity over the content, as handed to onContentMouse.
    enum ContentMouse : int { LEFT_PRESS = 1, LEFT_RELEASE = 2, MOVE = 3, RIGHT_PRESS = 4, RIGHT_RELEASE = 5 };

    explicit GrowableWidget(const QString &name, QWidget *parent = nullptr);
    ~GrowableWidget() override;

    // Stacking rank given by the central area (a later rank lies above).
    double rank() const { return m_rank; }
    void setRank(double rank) { m_rank = rank; }
    QString name() const { return m_name; }

    TitleBar *titleBar() const { return m_titleBar; }
    InsideGrowable *content() const { return m_content; }
    void setCentralWidget(QWidget *widget);

    // The size the panel comes back to on restore.
    QSize normalSize() const { return m_normalSize; }
    // Makes `size` the size restore comes back to (after a layout that gave
    // the panel a size of its own for a while).
    void setNormalSize(const QSize &size) { m_normalSize = size; }
    QSize minimumPanelSize() const { return m_minimumSize; }
    bool maximized() const { return m_maximized; }
    bool minimized() const { return m_minimized; }
    bool isMoving() const { return m_moving; }
    bool isResizing() const { return m_resizing; }
    // Edges under the mouse (Edge bits).
    int edges() const { return m_edges; }

    // Resizes the panel so that its content gets `size`, scaled down with its
    // proportions to fit the parent, and makes that the normal size.
    void resizeContentTo(const QSize &size);
    // After the parent was resized: a maximised panel takes the parent's size,
    // any other is pushed back inside it.
    void keepInside();

    virtual void setPanelCursor(Qt::CursorShape shape);
    virtual void onContentEnter();
    virtual void onContentLeave();
    // Mouse activity over the content: `code` a ContentMouse, `position`
    // relative to the content.
    virtual void onContentMouse(int code, const QPoint &position);
    // Asks the owner to remove the panel.
    virtual void close();
    virtual void minimize();
    // From the title bar the button already shows the new state; from
    // elsewhere (menus, task bar) notifyTitleBar sets it.
    virtual void maximize(bool notifyTitleBar = true);
    virtual void restore(bool notifyTitleBar = true);
    // The current size becomes the normal size unless maximised or 0 x 0.
    virtual void rememberSize();

signals:
    void hasBeenResized(QSize size);
    void wannaBeRemoved();
    void wannaOpenContextMenu(QPoint globalPosition);
    void showChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    void unwatch(QObject *object);
    int edgesAt(const QPoint &position) const;
    void updateCursor(QWidget *underMouse);
    bool handleMouse(QWidget *widget, QMouseEvent *event);
    void dragTo(const QPoint &global);
    void applyStyle(bool maximized);
    QPoint insideParent(const QPoint &position, const QSize &size) const;

    double m_rank = 0;
    QString m_name;
    TitleBar *m_titleBar;
    InsideGrowable *m_content;

    QPoint m_pressGlobal;
    QPoint m_pressPosition;
    QSize m_pressSize;
    int m_button = 0; // 0 none, 1 left, 2 right
    bool m_pressOnContent = false;
    bool m_pressOnButton = false;

    QSize m_normalSize;
    QPoint m_normalPosition; // position before maximising or minimising
    QSize m_minimumSize{160, 140};
    bool m_moving = false;
    bool m_resizing = false;
    bool m_maximized = false;
    bool m_minimized = false;
    int m_edges = 0;

    // A mouse event that a child ignores reaches its parents too, as a copy
    // with the same type, time and global position: handled once.
    int m_lastType = 0;
    ulong m_lastTimestamp = 0;
    QPoint m_lastGlobal;
};
