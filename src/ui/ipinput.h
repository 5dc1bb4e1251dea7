#pragma once

#include "network/ipaddress.h"

#include <QWidget>

class QLineEdit;

// An address field: the text "host:port", parsed at every edit (an invalid
// text leaves an invalid address).
class IpInput : public QWidget
{
    Q_OBJECT

public:
    explicit IpInput(QWidget *parent = nullptr);

    IpAddress address() const { return m_address; }
    // Shows the address as its text.
    void setAddress(const IpAddress &address);
    QLineEdit *lineEdit() const { return m_edit; }

signals:
    void addressChanged(IpAddress address);

private:
    void parseText(const QString &text);

    IpAddress m_address;
    QLineEdit *m_edit;
};
