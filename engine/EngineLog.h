// The engine's log lines: one logger of the application (category "QX_ZEM") for every component of
// the engine, each line passed through the redaction table (Redaction.h) before it is written.
#pragma once

#include <string>

// An information line.
void engineLog(const std::string& line);
// An error line.
void engineLogError(const std::string& line);
