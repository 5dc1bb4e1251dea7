#pragma once

// Clients of the network API for the tests, on 127.0.0.1 with the ports the
// API chose: a request socket that never waits forever, a subscriber and a
// publisher, and MessagePack maps read into Qt values to compare. While
// they wait they run the test thread's events: the requests the program
// carries out (recordings, calibration) are answered from there.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QVariantMap>

#include <msgpack.hpp>
#include <zmq.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace liveclient {

inline std::string endpoint(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

inline QVariant toVariant(const msgpack::object &value)
{
    switch (value.type) {
    case msgpack::type::BOOLEAN: return value.via.boolean;
    case msgpack::type::POSITIVE_INTEGER: return qulonglong(value.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return qlonglong(value.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return value.via.f64;
    case msgpack::type::STR: return QString::fromUtf8(value.via.str.ptr, int(value.via.str.size));
    case msgpack::type::BIN: return QByteArray(value.via.bin.ptr, int(value.via.bin.size));
    case msgpack::type::ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < value.via.array.size; ++i)
            list.append(toVariant(value.via.array.ptr[i]));
        return list;
    }
    case msgpack::type::MAP: {
        QVariantMap map;
        for (uint32_t i = 0; i < value.via.map.size; ++i)
            map.insert(toVariant(value.via.map.ptr[i].key).toString(), toVariant(value.via.map.ptr[i].val));
        return map;
    }
    default: return QVariant();
    }
}

inline QVariantMap decode(const zmq::message_t &payload)
{
    const msgpack::object_handle handle = msgpack::unpack(payload.data<char>(), payload.size());
    return toVariant(handle.get()).toMap();
}

// Waits for `socket` to be readable, running the test thread's events meanwhile.
inline bool waitReadable(zmq::socket_t &socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(5));
        if (item.revents & ZMQ_POLLIN)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (deadline.hasExpired())
            return false;
    }
}

// A request socket: one request, one answer.
class Remote
{
public:
    Remote(zmq::context_t &context, int port) : m_socket(context, zmq::socket_type::req)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.connect(endpoint(port));
    }
    // The answer, or nothing when none came within `timeoutMs` (the socket is then unusable).
    std::optional<QString> ask(const std::vector<std::string> &parts, int timeoutMs = 20000)
    {
        for (std::size_t i = 0; i < parts.size(); ++i)
            m_socket.send(zmq::buffer(parts[i]), i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        if (!waitReadable(m_socket, timeoutMs))
            return std::nullopt;
        zmq::message_t answer;
        if (!m_socket.recv(answer))
            return std::nullopt;
        return QString::fromUtf8(answer.data<char>(), int(answer.size()));
    }
    std::optional<QString> ask(const std::string &request, int timeoutMs = 20000)
    {
        return ask(std::vector<std::string>{request}, timeoutMs);
    }
    zmq::socket_t &socket() { return m_socket; }

private:
    zmq::socket_t m_socket;
};

struct Message
{
    QString topic;
    QVariantMap map;
};

// A subscriber to the API's publish port.
class Subscriber
{
public:
    Subscriber(zmq::context_t &context, int port, const std::vector<std::string> &topics)
        : m_socket(context, zmq::socket_type::sub)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        for (const std::string &topic : topics)
            m_socket.set(zmq::sockopt::subscribe, topic);
        m_socket.set(zmq::sockopt::subscribe, "notify.sync");
        m_socket.connect(endpoint(port));
    }
    // The next message, or nothing within `timeoutMs`.
    std::optional<Message> next(int timeoutMs = 20000)
    {
        if (!waitReadable(m_socket, timeoutMs))
            return std::nullopt;
        std::vector<zmq::message_t> parts;
        zmq::message_t part;
        do {
            if (!m_socket.recv(part))
                return std::nullopt;
            parts.push_back(std::move(part));
        } while (parts.back().more());
        if (parts.size() != 2)
            return Message{QStringLiteral("(%1 parts)").arg(parts.size()), {}};
        return Message{QString::fromStdString(parts[0].to_string()), decode(parts[1])};
    }
    // The next message on `topic`, skipping others.
    std::optional<Message> next(const QString &topic, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (auto message = next(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (message->topic == topic)
                return message;
        }
        return std::nullopt;
    }
    // Returns once this subscriber receives what the API publishes:
    // notifications are sent through `remote` until one arrives.
    bool sync(Remote &remote)
    {
        msgpack::sbuffer empty;
        msgpack::packer<msgpack::sbuffer>(empty).pack_map(0);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (!remote.ask({"notify.sync", std::string(empty.data(), empty.size())}))
                return false;
            if (auto message = next(QStringLiteral("notify.sync"), 100))
                return true;
        }
        return false;
    }
    zmq::socket_t &socket() { return m_socket; }

private:
    zmq::socket_t m_socket;
};

// A publisher to the API's client port (PUB_PORT).
class ClientPublisher
{
public:
    ClientPublisher(zmq::context_t &context, int port) : m_socket(context, zmq::socket_type::pub)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.connect(endpoint(port));
    }
    void send(const std::string &topic, const std::string &payload)
    {
        m_socket.send(zmq::buffer(topic), zmq::send_flags::sndmore);
        m_socket.send(zmq::buffer(payload), zmq::send_flags::none);
    }
    // Returns once what this publisher sends reaches the API: notifications
    // go out until `subscriber` hears one back.
    bool sync(Subscriber &subscriber)
    {
        msgpack::sbuffer empty;
        msgpack::packer<msgpack::sbuffer>(empty).pack_map(0);
        for (int attempt = 0; attempt < 200; ++attempt) {
            send("notify.sync", std::string(empty.data(), empty.size()));
            if (subscriber.next(QStringLiteral("notify.sync"), 100))
                return true;
        }
        return false;
    }
    zmq::socket_t &socket() { return m_socket; }

private:
    zmq::socket_t m_socket;
};

// A MessagePack map of text keys and values (text, numbers, booleans).
class MapWriter
{
public:
    explicit MapWriter(uint32_t size) : m_packer(m_buffer) { m_packer.pack_map(size); }
    template <typename T> MapWriter &add(const std::string &key, const T &value)
    {
        m_packer.pack(key);
        m_packer.pack(value);
        return *this;
    }
    std::string bytes() const { return std::string(m_buffer.data(), m_buffer.size()); }

private:
    msgpack::sbuffer m_buffer;
    msgpack::packer<msgpack::sbuffer> m_packer;
};

} // namespace liveclient
