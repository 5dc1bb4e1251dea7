#include "network/message.h"

namespace Protocole {

Message::~Message() = default;

} // namespace Protocole
