// Prints the library's version text and one result text.
#include <ZEM_SDK.h>

#include <iostream>

int main() {
    std::cout << ZEM_SDK_GetVersion() << '\n' << ZEM_SDK_ErrorToString(RESULT_ERROR_TIMEOUT) << '\n';
}
