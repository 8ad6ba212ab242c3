/* ZEM_SDK: C interface of the terminal SDK.
 *
 * Plain C. Every function returns an int result code (ZEM_SDK_Results.h) unless its
 * declaration says otherwise. */
#ifndef ZEM_SDK_H
#define ZEM_SDK_H

#include "ZEM_SDK_Defs.h"
#include "ZEM_SDK_Results.h"
#include "ZEM_SDK_Types.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Log.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Exports.h"

#endif
