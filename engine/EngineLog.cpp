#include "engine/EngineLog.h"

#include "common/Logger.h"
#include "common/Redaction.h"

namespace {

// Never destroyed: an SDK thread that logs while the process exits touches nothing freed.
const Logger& logger() {
    static const auto* instance = new Logger(kApplicationIdentifier, "QX_ZEM");
    return *instance;
}

}  // namespace

void engineLog(const std::string& line) {
    logger().info("%s", redactedForLog(line).c_str());
}

void engineLogError(const std::string& line) {
    logger().error("%s", redactedForLog(line).c_str());
}
