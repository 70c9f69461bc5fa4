/*
 * Reads a terminal's output speed in baud through the kernel's termios2, giving 0 on failure.
 */
#include "terminalspeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int terminalBaud(int fd)
{
#ifdef TCGETS2
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return 0;
    // termios2 keeps the speed as a plain number, so any baud comes back as set.
    return int(settings.c_ospeed);
#else
    (void)fd;
    return 0;
#endif
}
