/*
 * Builds the sprites configuration page. A combo box lists the publishers after a blank first row,
 * the "Information" section shows the chosen source's description, and the "Transformations"
 * section is rebuilt on every selection change. addSource and removeSource keep m_publishers in
 * step with the combo rows, shifted by one for the blank row. Each change of the current row runs
 * showPublisher, which clears the old editors, adds the source's editors and the deformable/size
 * row, then refits. The deformable flag is kept per panel name in m_deformation, seeded from the
 * settings and written back to them.
 */
#include "ui/spritescfgsubmenu.h"

#include "settings/settings.h"
#include "media/captureformat.h"
#include "media/device.h"
#include "media/framepublisher.h"
#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "network/informationstream.h"
#include "ui/exsubmenu.h"
#include "ui/filterlistview.h"
#include "ui/listrenderproperties.h"
#include "ui/propertylistview.h"
#include "ui/shrinkablewidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Wraps content in a top-titled ShrinkableWidget with its handle hidden; the section answers its
// own wannaResize by applying the size, so it resizes itself whenever it asks to.
ShrinkableWidget *section(const QString &title, QWidget *content, QWidget *parent)
{
    auto *widget = new ShrinkableWidget(title, ShrinkableWidget::TOP, parent);
    widget->setObjectName(QStringLiteral("CfgSection"));
    widget->setHandleHidden(true);
    widget->setCentralWidget(content);
    QObject::connect(widget, &ShrinkableWidget::wannaResize, widget, &ShrinkableWidget::applySize);
    return widget;
}

} // namespace

SpritesCfgSubmenu::SpritesCfgSubmenu(Settings *settings, QWidget *parent) : CfgSubmenu(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("SpritesCfgSubmenu"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->addWidget(new QLabel(QStringLiteral("Select publisher:"), this));
    m_box = new QComboBox(this);
    m_box->setObjectName(QStringLiteral("PublisherBox"));
    // The blank row makes index 0 mean "no publisher", so combo row i+1 always matches
    // m_publishers[i].
    m_box->addItem(QString());
    column->addWidget(m_box);

    m_information = new QLabel(this);
    m_information->setObjectName(QStringLiteral("InformationText"));
    m_information->setTextFormat(Qt::RichText);
    // TextBrowserInteraction lets links in the rich-text description be clicked as well as
    // selected.
    m_information->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    m_information->setWordWrap(true);
    m_informationSection = section(QStringLiteral("Information"), m_information, this);
    column->addWidget(m_informationSection);

    m_transformations = new QWidget(this);
    m_transformations->setObjectName(QStringLiteral("Transformations"));
    m_transformationsLayout = new QVBoxLayout(m_transformations);
    m_transformationsLayout->setContentsMargins(0, 0, 0, 0);
    m_transformationsSection = section(QStringLiteral("Transformations"), m_transformations, this);
    column->addWidget(m_transformationsSection);
    column->addStretch(1);

    // The blank row was added before this connection and is already current, so no signal will
    // come for it; the direct call below shows the empty state once.
    connect(m_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SpritesCfgSubmenu::showPublisher);
    showPublisher(0);
}

void SpritesCfgSubmenu::addSource(const Publisher &publisher)
{
    // Appending here and adding the combo row next keeps the one-row offset that showPublisher and
    // removeSource rely on.
    m_publishers.append(publisher);
    m_box->addItem(publisher.name);
    // The stored config is looked up only when both the source information and the settings exist;
    // otherwise the panel starts as not deformable.
    const std::optional<PublisherConfig> config =
        publisher.information && m_settings ? m_settings->findPublisherConfig(publisher.information->identifier)
                                            : std::nullopt;
    // insert overwrites any entry with the same name, so two publishers sharing a name share one
    // flag.
    m_deformation.insert(publisher.name, config && config->deformable);
}

void SpritesCfgSubmenu::removeSource(const Publisher &publisher)
{
    // Only the first publisher with a matching name is removed.
    for (int i = 0; i < m_publishers.size(); ++i) {
        if (m_publishers[i].name != publisher.name)
            continue;
        // The list entry goes before the combo row because removing a row can change the current
        // index and run showPublisher at once. That call must already see the shortened list so
        // that index - 1 still lands on the right publisher.
        m_publishers.removeAt(i);
        m_deformation.remove(publisher.name);
        m_box->removeItem(i + 1); // after the blank entry
        return;
    }
}

void SpritesCfgSubmenu::select(const QString &name)
{
    // findText matches exactly; the check index > 0 skips both "not found" (-1) and the blank row,
    // which an empty name would match.
    const int index = m_box->findText(name);
    if (index > 0)
        m_box->setCurrentIndex(index);
}

QString SpritesCfgSubmenu::selectedName() const
{
    // Gives an empty string while the blank row is selected.
    return m_box->currentText();
}

QSize SpritesCfgSubmenu::nativeSizeOf(const Publisher &publisher)
{
    const QSize size = publisher.information ? publisher.information->frameSize() : QSize();
    // Falls back to 640x480 when there is no information or the frame size is invalid or empty,
    // for example 0x0.
    return size.isValid() && !size.isEmpty() ? size : QSize(640, 480);
}

// The pointers are cleared first because the widgets are only scheduled for deletion, so the
// accessors return null until new ones are built.
void SpritesCfgSubmenu::clearTransformations()
{
    m_deformable = nullptr;
    m_optimal = nullptr;
    // takeAt(0) keeps taking the first item until the layout is empty. Deleting a group box later
    // also deletes the editor inside it.
    while (QLayoutItem *item = m_transformationsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

void SpritesCfgSubmenu::showPublisher(int index)
{
    clearTransformations();
    // Index 0 is the blank row; anything outside 1..size has no publisher behind it.
    if (index <= 0 || index > m_publishers.size()) {
        m_information->setText(QStringLiteral("No publisher selected."));
        refit();
        return;
    }
    // Combo rows are shifted by one because of the blank row.
    const Publisher &publisher = m_publishers[index - 1];
    m_information->setText(publisher.information ? publisher.information->description() : QString());
    addEditors(publisher);
    addDeformableAndSize(publisher);
    // Refits only after all editors are in, so the sections are measured with their final content.
    refit();
}

void SpritesCfgSubmenu::addToTransformations(QWidget *widget, const QString &group)
{
    QWidget *shown = widget;
    if (!group.isEmpty()) {
        auto *box = new QGroupBox(group, m_transformations);
        auto *inside = new QVBoxLayout(box);
        inside->setContentsMargins(4, 4, 4, 4);
        inside->addWidget(widget);
        shown = box;
    }
    m_transformationsLayout->addWidget(shown);
    shown->show(); // counted by the layout now, not after the next event loop pass
}

void SpritesCfgSubmenu::addEditors(const Publisher &publisher)
{
    // The result is null when the source is not a device, which sends control to the
    // filter-chain-only branch.
    const auto camera = publisher.information.dynamicCast<InformationDevice>();
    const QSharedPointer<Yx::ManagerFilter> filters =
        publisher.publisher ? publisher.publisher->filterManager() : QSharedPointer<Yx::ManagerFilter>();
    // A camera gets its properties under "Camera filters", any filter chain without the mirror
    // switch under "Additional filters", then its render properties ungrouped. Any other source
    // gets only its filter chain, ungrouped, and gets nothing when it has no chain.
    if (camera && camera->device) {
        addToTransformations(new PropertyListView(camera->device), QStringLiteral("Camera filters"));
        if (filters) {
            // A camera mirrors through its render properties, not through the chain.
            auto *chain = new FilterListView(filters);
            chain->setShowMirror(false);
            addToTransformations(chain, QStringLiteral("Additional filters"));
        }
        auto *render = new ListRenderProperties(camera->device);
        // The identifier is copied so the lambda keeps a string rather than the camera
        // information.
        const QString code = camera->identifier;
        connect(render, &ListRenderProperties::renderPropertiesChanged, this,
                [this, code](bool gpuDecoded, bool mirrorX, bool mirrorY) {
                    // Kept for the next runs: the central area applies them when the camera opens.
                    if (!m_settings)
                        return;
                    PublisherConfig config;
                    // Starting from the stored config keeps its other fields, such as deformable;
                    // with no stored config the defaults are used.
                    if (auto stored = m_settings->findPublisherConfig(code))
                        config = *stored;
                    config.uniqueCode = code;
                    config.gpuDecoded = gpuDecoded;
                    config.mirroredX = mirrorX;
                    config.mirroredY = mirrorY;
                    m_settings->storePublisherConfig(config);
                });
        addToTransformations(render, QString());
    } else if (filters) {
        addToTransformations(new FilterListView(filters), QString());
    }
}

void SpritesCfgSubmenu::addDeformableAndSize(const Publisher &publisher)
{
    const QString name = publisher.name;
    // Parented to the transformations widget so it is owned before the row layout takes it.
    m_deformable = new QCheckBox(QStringLiteral("Deformable"), m_transformations);
    m_deformable->setObjectName(QStringLiteral("DeformableBox"));
    // value() gives false for a name not in the hash.
    m_deformable->setChecked(m_deformation.value(name));
    const QSharedPointer<Information> information = publisher.information;
    // Name and information are captured by value, so the handler still works after the Publisher
    // passed in is gone.
    connect(m_deformable, &QCheckBox::toggled, this, [this, name, information](bool state) {
        m_deformation.insert(name, state);
        emit wannaSetDeformation(name, state);
        if (!information || !m_settings)
            return;
        // The settings are updated only when a config for the source already exists; no new config
        // is created here.
        if (std::optional<PublisherConfig> config = m_settings->findPublisherConfig(information->identifier)) {
            config->deformable = state;
            m_settings->storePublisherConfig(*config);
        }
    });
    m_optimal = new QPushButton(QStringLiteral("Optimal size"), m_transformations);
    m_optimal->setObjectName(QStringLiteral("OptimalSizeButton"));
    m_optimal->setFixedWidth(125);
    m_optimal->setCursor(Qt::PointingHandCursor);
    // The copy keeps the publisher alive in the lambda. Its information is shared, so nativeSizeOf
    // reads the frame size at click time, not at build time.
    const Publisher copy = publisher;
    connect(m_optimal, &QPushButton::clicked, this,
            [this, copy] { emit wannaResizeSprite(copy.name, nativeSizeOf(copy)); });
    auto *row = new QWidget(m_transformations);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_deformable);
    line->addStretch(1);
    line->addWidget(m_optimal);
    addToTransformations(row, QString());
}

void SpritesCfgSubmenu::refit()
{
    // Activating the layout first updates the size hints, so fitSection measures the new editors.
    m_transformationsLayout->activate();
    ExSubmenu::fitSection(m_informationSection);
    ExSubmenu::fitSection(m_transformationsSection);
    emit contentChanged();
}
