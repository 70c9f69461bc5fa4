#pragma once
// The operator's hands on a running simulated adapter, one text line at a time (the adapter-sim
// program reads them from its control FIFO):
//
//   remove [FILE]   the chip is taken out of its socket; FILE, when named, receives its content
//                   (raw binary, written whole under a temporary name first)
//   insert [FILL]   a fresh chip of the same kind is seated, in place of any chip there, with
//                   the content the adapter started with, or FILL: a byte in hexadecimal (FF)
//                   or "pattern"
//   unplug          the USB cable is pulled: the terminal goes away
//   plug            the cable is put back: a new terminal, and the link pointed at it
//   addressed [N]   answers once the host has had N (default 1) more I2C scripts carried out,
//                   each on the socket as it is by then: a script that swaps chips knows the
//                   programmer has seen the socket empty before it seats the next chip
//
// Each line gets one reply line, once the command has taken effect: "OK <command>" ("OK plug
// <terminal path>" for plug), or "ERROR <command>: <reason>" (addressed: when the host sent no
// script for 10 seconds).

#include <QByteArray>

class SimulatedAdapter;

QByteArray runControlLine(SimulatedAdapter& adapter, const QByteArray& line);
