#include "fw/errorwords.h"

#include <cstring>

namespace fw {

std::string SystemWords(int err)
{
    // strerrordesc_np is the C library's English text, neither translated nor kept in a buffer
    // that another thread may write.
    if (const char *words = ::strerrordesc_np(err))
        return words;
    return "Unknown error " + std::to_string(err);
}

std::string ErrnoWithWords(int err)
{
    return std::to_string(err) + " (" + SystemWords(err) + ")";
}

} // namespace fw
