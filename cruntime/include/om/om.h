/* The whole om_ C runtime API. */
#ifndef OM_OM_H
#define OM_OM_H

#include "om/omerror.h"
#include "om/omfile.h"
#include "om/omlist.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/ommutex.h"
#include "om/omstring.h"
#include "om/omtime.h"
#include "om/omutf8.h"

#endif
