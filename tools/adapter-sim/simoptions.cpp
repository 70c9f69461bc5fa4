/*
 * Computes the least wire time from the traffic counters and the timing constants, and writes the
 * statistics as key=value lines for the stats file.
 */
#include "simoptions.h"

qint64 SimStats::wireTimeNs() const
{
    // For example, at 400 kHz a bus bit takes 2500 ns, so 10 script bytes add 10 * 9 * 2500 =
    // 225000 ns.
    return lineNs + qint64(i2cBytes) * timing.i2cByteNs()
           + qint64(i2cConditions) * timing.i2cBitNs() + ackWaitNs
           + qint64(recordsFlashed) * timing.flashRecordNs + qint64(erases) * timing.eraseNs;
}

QByteArray SimStats::toText() const
{
    QByteArray text;
    const auto line = [&text](const char* key, qint64 value) {
        text += QByteArray(key) + '=' + QByteArray::number(value) + '\n';
    };
    line("bytes_in", qint64(bytesIn));
    line("bytes_out", qint64(bytesOut));
    line("frames_in", qint64(framesIn));
    line("frames_out", qint64(framesOut));
    line("i2c_bytes", qint64(i2cBytes));
    line("i2c_conditions", qint64(i2cConditions));
    line("write_cycles", qint64(writeCycles));
    line("ack_polls", qint64(ackPolls));
    // Nanosecond figures are reported in whole microseconds, truncated by the integer division.
    line("ack_wait_us", ackWaitNs / 1000);
    line("records_flashed", qint64(recordsFlashed));
    line("erases", qint64(erases));
    line("realistic", realistic ? 1 : 0);
    line("baud", timing.baud);
    line("bits_per_byte", timing.bitsPerByte);
    line("i2c_hz", timing.i2cHz);
    line("write_cycle_us", timing.writeCycleNs / 1000);
    line("flash_record_us", timing.flashRecordNs / 1000);
    line("erase_us", timing.eraseNs / 1000);
    line("wire_time_us", wireTimeNs() / 1000);
    return text;
}
