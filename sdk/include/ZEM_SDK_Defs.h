/* Export macro and C linkage guards shared by every public header of ZEM_SDK. */
#ifndef ZEM_SDK_DEFS_H
#define ZEM_SDK_DEFS_H

/* Marks a function or table as part of the library's C interface; everything else is hidden. */
#define ZEM_SDK_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZEM_SDK_BEGIN_C extern "C" {
#define ZEM_SDK_END_C }
#else
#define ZEM_SDK_BEGIN_C
#define ZEM_SDK_END_C
#endif

#endif
