#ifndef SYNC_PLUGIN_TRAINGPXWRITER_H
#define SYNC_PLUGIN_TRAINGPXWRITER_H

// Writes a downloaded training as a GPX 1.1 file with the summary in the extensions of its
// trk and speed, cadence and heart rate in the extensions of each trkpt. The upload reader
// and the file service read these files back, so the layout is fixed byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sync/protocol/DeviceRecords.h"

namespace trainGpx {

// Gives points without a position fix the position of a neighbour (in the buffer itself),
// then writes the file. records holds the training record, its laps and its points back to
// back, recordsSize bytes in all; counts that reach beyond it are cut to what is there.
// Answers 1 when the file was written, 0 when it was not (nothing is left at the path then).
int ConvertTrainToGPX(const std::string& path, const tagDB_SYSCOMM2* settings, uint8_t* records,
                      std::size_t recordsSize);

// Writes the file: train->cLapCnts laps and train->wTotalPoint points must be there to read.
// The file appears at the path whole or not at all. Answers 1 or 0 as above.
int ConvertTrainToGPX11(const char* path, const tagDB_TRAIN* train, const tagDB_LAP* laps, const _TrackPoint* points,
                        const tagDB_SYSCOMM2* settings);

// The time stamp of a point offset tenths of a second after the training's start. Offset 0
// is the start in the device's own clock fields; later times are counted on in UTC.
std::string ConvertToUTC(const tagDB_TRAIN* train, uint64_t offset);

}  // namespace trainGpx

#endif
