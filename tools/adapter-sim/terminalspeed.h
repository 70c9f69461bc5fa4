#pragma once
// The speed a program set on a terminal, read from either side of a pseudo-terminal pair (they
// share their settings). Its own file: the kernel's termios2, which holds any speed, cannot be
// declared beside the C library's termios.

//! The output speed in baud set on the terminal fd, or 0 when it cannot be read.
int terminalBaud(int fd);
