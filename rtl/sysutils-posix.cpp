/*
 * Gives errno values the system's wording through strerror, and names ENOMEM as out of memory.
 */
#include <cerrno>
#include <cstring>

#include "rtl/sysutils.h"

namespace rtl {

const SystemError kOutOfMemory = ENOMEM;

std::string SysErrorMessage(SystemError error) { return std::strerror(static_cast<int>(error)); }

std::string LastSysErrorMessage() { return std::strerror(errno); }

}  // namespace rtl
