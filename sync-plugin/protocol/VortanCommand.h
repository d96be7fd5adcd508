#pragma once
// The cycling computer's commands and replies: every code of its serial protocol, here and
// nowhere else, with what each carries. The host sends a command in a host frame; the device
// answers in a device frame under the same code (VortanFrame.h), unless said otherwise.
// Records are little-endian and laid out as DeviceRecords.h has them.
#include <cstdint>

namespace VortanCommand {

// One command, one reply: the device operations of the serial service.
constexpr uint8_t kHandshake = 0x75;  // sends 00 00; the reply greets, its payload is not read
constexpr uint8_t kDeviceId = 0xBF;   // sends nothing; reply: the model name, 20 bytes, NUL-padded
constexpr uint8_t kUuid = 0xA2;       // sends nothing; reply: the UUID text up to its NUL
constexpr uint8_t kSysComm = 0x85;    // sends nothing; reply: the system record (tagDB_SYSCOMM, 90 bytes)
constexpr uint8_t kSysComm2 = 0x86;   // sends nothing; reply: the settings record (tagDB_SYSCOMM2, 404 bytes)
constexpr uint8_t kTrainList = 0x78;  // sends nothing; reply: a list entry (tagDB_TRAIN_Header) per training
constexpr uint8_t kDelete = 0x79;     // sends 01 00 and the training's index; the reply confirms, its payload unread

// The download of a training (TrainPacket.h): the request, then a packet per acknowledgement.
constexpr uint8_t kTrainData = 0x80;  // sends 01 00 and the training's index; packets under this code carry
                                      // the training record (tagDB_TRAIN), then blocks of laps and of points
constexpr uint8_t kTrainAck = 0x81;   // sends nothing: a packet arrived; the device sends its next packet
constexpr uint8_t kTrainEnd = 0x8A;   // device only: no more packets; nothing else of it is read

// The upload of a track (TrackUpload.h): each frame is answered under kUploadIndex.
constexpr uint8_t kUploadTrain = 0x90;  // sends the training record (tagDB_TRAIN)
constexpr uint8_t kUploadBlock = 0x91;  // sends a block header and its lap or point records
constexpr uint8_t kUploadIndex = 0x92;  // device only: the index (2 bytes) of the record it wants next

// Whether a device frame may begin with this byte: the codes the device answers under. Any
// other byte where a reply should begin is the rest of a frame cut short.
constexpr bool IsReplyCode(uint8_t code) {
    return code == kHandshake || code == kDeviceId || code == kUuid || code == kSysComm || code == kSysComm2 ||
           code == kTrainList || code == kDelete || code == kTrainData || code == kTrainEnd || code == kUploadIndex;
}

}  // namespace VortanCommand
