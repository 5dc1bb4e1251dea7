#pragma once

#include "media/publisher.h"
#include "ui/cfgsubmenu.h"

#include <QHash>
#include <QList>

class Settings;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ShrinkableWidget;

// The "Sprites" page of the configuration menu: pick an open panel in
// "Select publisher:", read its source's description under "Information",
// and adjust it under "Transformations" (the source's editors, "Deformable"
// and "Optimal size").
class SpritesCfgSubmenu : public CfgSubmenu
{
    Q_OBJECT

public:
    // Source adjustments the user makes are kept in `settings` (may be null).
    explicit SpritesCfgSubmenu(Settings *settings = nullptr, QWidget *parent = nullptr);

    void addSource(const Publisher &publisher) override;
    void removeSource(const Publisher &publisher) override;
    // Selects the panel `name` (nothing when it is not listed).
    void select(const QString &name);
    QString selectedName() const;

    QComboBox *publisherBox() const { return m_box; }
    QLabel *informationLabel() const { return m_information; }
    QWidget *transformations() const { return m_transformations; }
    QCheckBox *deformableBox() const { return m_deformable; }
    QPushButton *optimalSizeButton() const { return m_optimal; }

    // The picture size of a source as it is now: a movie's recorded size, a
    // camera's current format, a stream's announced size.
    static QSize nativeSizeOf(const Publisher &publisher);

signals:
    void wannaResizeSprite(QString itemName, QSize size);
    void wannaSetDeformation(QString itemName, bool state);

private:
    void showPublisher(int index);
    void clearTransformations();
    void addDeformableAndSize(const Publisher &publisher);
    // The source's editors: a camera's properties, the filter chain, a camera's render properties.
    void addEditors(const Publisher &publisher);
    // Adds a widget under "Transformations", in a titled group when `group` is not empty.
    void addToTransformations(QWidget *widget, const QString &group);
    void refit();

    QComboBox *m_box;
    ShrinkableWidget *m_informationSection;
    ShrinkableWidget *m_transformationsSection;
    QLabel *m_information;
    QWidget *m_transformations;
    QVBoxLayout *m_transformationsLayout;
    QCheckBox *m_deformable = nullptr;
    QPushButton *m_optimal = nullptr;
    QList<Publisher> m_publishers;
    QHash<QString, bool> m_deformation; // panel name -> deformable now
    Settings *m_settings;
};
