// Names of the SDK's result codes, for log lines and ZEM_SDK_ErrorToString.
#pragma once

// The RESULT_* name of a result code ("RESULT_ERROR_UNKNOWN" for a code without one); a static text.
const char* ResultText(int result);
