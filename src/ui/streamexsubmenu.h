#pragma once

#include "ui/exsubmenu.h"

#include <QSharedPointer>

class IpInput;
class QPushButton;
namespace Yx {
class ManagerMedia;
}

// The network page of the explorer: the streams found, "Fetch" (search the
// gateway again) and, in "Parameters (Advanced)", an address to search.
// "Disconnect" on a stream sends it "QUIT"; quitted streams leave the list.
class StreamExSubmenu : public ExSubmenu
{
    Q_OBJECT

public:
    explicit StreamExSubmenu(const QSharedPointer<Yx::ManagerMedia> &manager, QWidget *parent = nullptr);

    void setContent() override;
    QSharedPointer<Information> selectedSource() const override;

    IpInput *ipInput() const { return m_ipInput; }
    QPushButton *fetchButton() const { return m_fetch; }
    QPushButton *searchButton() const { return m_search; }
    ListObjectWidget *streamsList() const { return m_streams; }
    ShrinkableWidget *parametersSection() const { return m_parameters; }

    // "Fetch": the IPv4 gateway again, shown with port 3000, then searched.
    void fetch();
    // The page's "Connect": searches the address of the field and lists the
    // streams found.
    void search();

private:
    void cleanUp();

    QSharedPointer<Yx::ManagerMedia> m_manager;
    IpInput *m_ipInput;
    QPushButton *m_fetch;
    QPushButton *m_search;
    ListObjectWidget *m_streams;
    ShrinkableWidget *m_detected;
    ShrinkableWidget *m_searchSection;
    ShrinkableWidget *m_parameters;
};
