/* The C interface of the portable C library. */
#ifndef OM_OMCLIB_H
#define OM_OMCLIB_H

#include "om/ombeneath.h"
#include "om/omdir.h"
#include "om/omhash.h"
#include "om/omjson.h"
#include "om/ompath.h"
#include "om/ompem2der.h"
#include "om/omutil.h"

#endif
