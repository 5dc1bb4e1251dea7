#pragma once

#include "media/frame.h"
#include "media/information.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class GrowableWidget;
class Settings;
class Sprite;

// The central area: parent of every floating panel. It places new panels,
// keeps them inside itself and in their stacking order, finds them by name,
// relays every frame a sprite shows, and accepts drops of files and of
// explorer items.
class Placenta : public QWidget
{
    Q_OBJECT
    // Colours of the drop highlight; the style sheet may set them (qproperty-).
    Q_PROPERTY(QColor dropLineColor READ dropLineColor WRITE setDropLineColor)
    Q_PROPERTY(QColor dropFillColor READ dropFillColor WRITE setDropFillColor)

public:
    // `settings` (may be null): the stored adjustments a camera's panel applies.
    explicit Placenta(const Settings *settings = nullptr, QWidget *parent = nullptr);
    ~Placenta() override;

    // Takes the panel in at a random place, shrunk to fit when larger than the area.
    void addPanel(GrowableWidget *panel);
    // Lets the panel go (not deleted): the panel, or null when it was not held.
    GrowableWidget *removePanel(GrowableWidget *panel);
    void clear();
    // Panels in stacking order (a later one lies above).
    QList<GrowableWidget *> panels() const;
    GrowableWidget *findPanel(const QString &name) const;
    // The first panel of that name when it is a sprite.
    Sprite *findSprite(const QString &name) const;
    void resizeSprite(const QString &name, const QSize &size);
    void setDeformation(const QString &name, bool state);
    // Shows "Resources/Style/Icones/" + iconName on the panel's title; empty clears it.
    void setTitleIcon(const QString &name, const QString &iconName);
    // Exchanges the stacking ranks of two panels and restacks.
    void swapPanels(GrowableWidget *a, GrowableWidget *b);
    bool isDropHighlighted() const { return m_dropHighlight; }
    QColor dropLineColor() const { return m_dropLine; }
    void setDropLineColor(const QColor &colour) { m_dropLine = colour; }
    QColor dropFillColor() const { return m_dropFill; }
    void setDropFillColor(const QColor &colour) { m_dropFill = colour; }

signals:
    void onSpriteFrame(Sprite *sprite, Yx::Frame frame, Information::Information_role role);
    void onDropFile(QString url, QString type);
    void onDropItem(QString name, int row, QObject *source);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPoint freeSpot(const GrowableWidget *panel) const;
    void updateMinimumSize();
    void restack();

    const Settings *m_settings;
    QList<QPointer<GrowableWidget>> m_panels;
    bool m_dropHighlight = false;
    QColor m_dropLine{20, 30, 20, 255};
    QColor m_dropFill{0, 50, 0, 15};
};
