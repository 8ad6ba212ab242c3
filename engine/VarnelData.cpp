#include "engine/VarnelData.h"

#include "engine/StringQX.h"

VarnelData::~VarnelData() {
    // Card data, PIN data and credentials do not outlive the request in freed memory.
    for (std::string* text :
         {&Track1, &Track2, &Track3, &Track, &CardNumber, &ExpDate, &CVV2, &ServiceCode, &PinData, &PinBlock,
          &KSN, &EMVTag, &EMVTag3305, &VNCLIENTID, &VNKEY, &VNUSER, &VNPASS, &AUTHTOKEN, &NAME, &Res_Token,
          &FinalStrResult, &ErrMsg})
        wipe(*text);
}
