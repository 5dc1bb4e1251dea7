// The stream description of an INFO answer: any answer gives a description
// (missing keys read as 0), and its validity check holds for every size.
#include "fuzzsupport.h"

#include "network/cmdmessage.h"
#include "network/streaminfo.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Protocole::CmdMessage answer;
    answer.decode(data, size);
    const StreamInfo info = StreamInfo::fromCmd(answer);
    const bool valid = info.isValid();
    // Valid means a picture with at least one byte in it.
    if (valid)
        FUZZ_CHECK(info.width != 0 && info.height != 0 && info.channels != 0);
    else
        FUZZ_CHECK(info.width == 0 || info.height == 0 || info.channels == 0);
    return 0;
}
