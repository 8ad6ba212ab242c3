/* A C99 program of a library user: prints the library's version text and one result text. */
#include <stdio.h>

#include <ZEM_SDK.h>

int main(void) {
    printf("%s\n%s\n", ZEM_SDK_GetVersion(), ZEM_SDK_ErrorToString(RESULT_ERROR_TIMEOUT));
    return 0;
}
