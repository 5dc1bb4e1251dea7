#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

// An IPv4 or IPv6 address with a port. Components are most significant
// first: 4 octets (IPv4) or 8 groups (IPv6).
class IpAddress
{
public:
    enum Version : qint32 { NONE = 0, V4 = 1, V6 = 2 };

    // The empty address: 0.0.0.0 port 0, IPv4 (valid and null).
    IpAddress();

    // 127.0.0.1 for IPv4, ::1 for IPv6 (port 0); the empty address otherwise.
    static IpAddress loopback(int version);

    // "host:port", IPv6 hosts in brackets ("[fe80::1]:3001"). "" gives the
    // empty address. Returns isValid().
    bool parse(const QString &text);
    // A bare host with the given port ("10.0.0.1", "fe80::1"). Returns isValid().
    bool parseHost(const QString &text, int port);

    // "192.168.1.10:3000" or "[fe80::1]:3001"; empty for an invalid address.
    QString toString() const;
    // The host alone; IPv6 with the longest run of zero groups as "::".
    QString hostString() const;

    bool setPort(int port);
    int port() const { return m_port; }
    int version() const { return m_version; }
    const QVector<qint32> &components() const { return m_components; }

    bool isValid() const;
    bool isNull() const;
    // Only addresses of the same version are ordered: components first, then port.
    bool greater(const IpAddress &other) const;
    // n added to the last component with carry (the port stays); an invalid
    // address or n <= 0 gives an unchanged copy; a carry out of the top is lost.
    IpAddress incremented(qint64 n) const;
    // 4 bytes (IPv4) or 16 bytes (IPv6, each group high byte first).
    std::vector<std::uint8_t> toBytes() const;

    friend bool operator==(const IpAddress &a, const IpAddress &b) { return !a.greater(b) && !b.greater(a); }
    friend bool operator!=(const IpAddress &a, const IpAddress &b) { return !(a == b); }
    friend IpAddress operator+(const IpAddress &a, qint64 n) { return a.incremented(n); }

private:
    QVector<qint32> m_components;
    qint32 m_port = 0;
    qint32 m_version = V4;
};

Q_DECLARE_METATYPE(IpAddress)
