// Capturing log sink and a fixture that puts the process-wide logger back to its initial settings.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/CLogTrace.h"

class LogCapture {
  public:
    static void Sink(const char* line) {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().emplace_back(line);
    }
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }

  private:
    static std::mutex& Mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<std::string>& Store() {
        static auto* lines = new std::vector<std::string>;
        return *lines;
    }
};

// Logger state is process-wide: every test starts from the initial settings with the capturing
// sink, and module thresholds a test sets are put back to the default level afterwards.
class LogFixture : public testing::Test {
  protected:
    void SetUp() override {
        ResetLogger();
        CLogTrace::SetCallBack(&LogCapture::Sink);
        LogCapture::Clear();
    }
    void TearDown() override {
        for (const std::string& module : m_touched)
            CLogTrace::SetModuleLogLevel(module.c_str(), LOG_LEVEL_INFO);
        ResetLogger();
        CLogTrace::SetCallBack(nullptr);
        LogCapture::Clear();
    }

    void SetModuleLevel(const std::string& module, LOG_LEVEL level) {
        m_touched.push_back(module);
        CLogTrace::SetModuleLogLevel(module.c_str(), level);
    }

    static void ResetLogger() {
        CLogTrace::SetDefaultLogLevel(LOG_LEVEL_INFO);
        CLogTrace::SetOutputOptions(0x37);
        CLogTrace::ReduceTraceBuffer(false);
        CLogTrace::SetInstanceNameLookup(nullptr);
    }

  private:
    std::vector<std::string> m_touched;
};
