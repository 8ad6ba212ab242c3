/* Message and parameter catalogue of ZEM_SDK.
 *
 * MESSAGE_ID numbers the terminal messages that ZEM_SDK_ProcessMessage processes and that the
 * message callback reports (ids 0 to 141). PARAMETER_ID numbers the request and response
 * fields that callers write and read with the parameter functions (ids 0 to 761). Both are
 * int enumerations; the ids and names are fixed and listed once, in ZEM_SDK_Catalogue.def.
 *
 * MESSAGE_NAME[id] and PARAMETER_NAME[id] are the names of the ids as texts ("M23_CARD_READ",
 * "P23_RES_TRACK2"). Index them only with an id in range; the texts are static and never
 * change. The library itself never reads them: they serve callers that print or look up ids. */
#ifndef ZEM_SDK_CATALOGUE_H
#define ZEM_SDK_CATALOGUE_H

#include "ZEM_SDK_Defs.h"

/* C++ sees the enumerations with int as their underlying type, as C sees their values. */
#ifdef __cplusplus
#define ZEM_SDK_INT_ENUM : int
#else
#define ZEM_SDK_INT_ENUM
#endif

/* Terminal message ids. 0 to 99 are the terminal's message numbers (the _RESERVED and
 * _NOT_IN_USE ones have no message behind them); 100 to 111 the asynchronous status
 * sub-messages of 05; 112 to 124 the EMV sub-messages 33.00 to 33.12; 125 to 136 the WIC
 * messages; 137 the upload of a local file (a series of 62), 138 the printing of a local file
 * (over 91), 139 the screen dump, 140 the mock exchange; 141 RAW_PINPAD_RESPONSE, reported by
 * the message callback for a packet that no message recognised or could parse. */
typedef enum MESSAGE_ID ZEM_SDK_INT_ENUM {
#define ZEM_SDK_MESSAGE(id, name) name = id,
#include "ZEM_SDK_Catalogue.def"
} MESSAGE_ID;

/* Parameter ids: "P", the message number, REQ (written by the caller before the request) or
 * RES (read after the answer) and the field; then the sub-message, WIC and screen-dump fields;
 * 758 and 759 the mock link's script, 760 RAW_REQUEST_DATA (a copy of the last request text)
 * and 761 RAW_PINPAD_RESPONSE_DATA (the raw text of the last packet given to the message
 * callback, or the answer to a custom message sent with a wait for the answer). */
typedef enum PARAMETER_ID ZEM_SDK_INT_ENUM {
#define ZEM_SDK_PARAMETER(id, name) name = id,
#include "ZEM_SDK_Catalogue.def"
} PARAMETER_ID;

#undef ZEM_SDK_INT_ENUM

ZEM_SDK_BEGIN_C

/* 142 names, MESSAGE_NAME[id] for MESSAGE_ID id 0 to 141. */
ZEM_SDK_API extern const char* const MESSAGE_NAME[142];

/* 762 names, PARAMETER_NAME[id] for PARAMETER_ID id 0 to 761. */
ZEM_SDK_API extern const char* const PARAMETER_NAME[762];

ZEM_SDK_END_C

#endif
