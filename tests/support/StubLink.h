// A link adapter that is ready and does nothing: the base of the in-memory links of tests and
// benchmarks, which override only what they play. Sends are taken whole, single bytes go out,
// reads time out, and every other operation succeeds.
#pragma once

#include "link/CommInterface.h"
#include "ZEM_SDK_Results.h"

namespace zem_test_support {

class StubLink : public CommInterface {
  public:
    StubLink() : CommInterface(0, TAG_SETTINGS_COMMUNICATION{}) {}

    int SetCommSettings(TAG_SETTINGS_COMMUNICATION) override { return 0; }
    TAG_SETTINGS_COMMUNICATION GetCommSettings() override { return TAG_SETTINGS_COMMUNICATION{}; }
    int GetInterfaceId() override { return MOCK_INTERFACE; }
    int Status() override { return STATUS_READY; }
    int Connect(int) override { return 0; }
    int Disconnect() override { return 0; }
    int DisconnectInternal() override { return 0; }
    int SendOneByte(char, int) override { return 1; }
    int Send(char*, int length, int) override { return length; }
    int ReceiveOneByte(char&, int) override { return RESULT_ERROR_TIMEOUT; }
    int EnableOnData(bool) override { return 0; }
    unsigned GetInstanceId() override { return 0; }
    void SetConnectionReady() override {}
};

}  // namespace zem_test_support
