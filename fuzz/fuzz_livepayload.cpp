// What a client of the network API sends as a marker or a notification:
// any bytes are either refused with a sentence or read as one map, and a
// map read is republished as a map that reads back with the same label,
// time stamp and duration, and whose other keys make JSON.
#include "fuzzsupport.h"

#include "liveapi/payload.h"

#include <QJsonDocument>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    msgpack::object_handle handle;
    QString why;
    if (!LivePayload::decodeMap(reinterpret_cast<const char *>(data), size, &handle, &why)) {
        FUZZ_CHECK(!why.isEmpty());
        return 0;
    }
    FUZZ_CHECK(handle.get().type == msgpack::type::MAP);
    const LivePayload::Annotation annotation = LivePayload::annotationOf("annotation.fuzz", handle.get(), 12.5);
    FUZZ_CHECK(std::isfinite(annotation.timestamp) && std::isfinite(annotation.duration));
    (void)QJsonDocument(annotation.others).toJson(QJsonDocument::Compact);

    LivePayload::Buffer buffer;
    LivePayload::Packer packer(buffer);
    LivePayload::packAnnotation(packer, annotation, handle.get());
    msgpack::object_handle again;
    FUZZ_CHECK(LivePayload::decodeMap(buffer.data(), buffer.size(), &again, &why));
    const msgpack::object *label = LivePayload::find(again.get(), "label");
    const msgpack::object *timestamp = LivePayload::find(again.get(), "timestamp");
    const msgpack::object *duration = LivePayload::find(again.get(), "duration");
    FUZZ_CHECK(label && LivePayload::textOf(*label) == annotation.label);
    FUZZ_CHECK(timestamp && LivePayload::numberOf(*timestamp) == annotation.timestamp);
    FUZZ_CHECK(duration && LivePayload::numberOf(*duration) == annotation.duration);

    LivePayload::Buffer notification;
    LivePayload::Packer notifier(notification);
    LivePayload::packNotification(notifier, "notify.fuzz", handle.get(), 12.5);
    FUZZ_CHECK(LivePayload::decodeMap(notification.data(), notification.size(), &again, &why));
    const msgpack::object *subject = LivePayload::find(again.get(), "subject");
    FUZZ_CHECK(subject && LivePayload::textOf(*subject) == QStringLiteral("fuzz"));
    return 0;
}
