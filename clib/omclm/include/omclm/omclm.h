/* The crypto module's C interface. */
#ifndef OMCLM_H
#define OMCLM_H

#include "omclm/omclm_types.h"
#include "omclm/omclm_module.h"
#include "omclm/omclm_hash.h"
#include "omclm/omclm_hmac.h"
#include "omclm/omclm_base64.h"
#include "omclm/omclm_bigint.h"
#include "omclm/omclm_der.h"
#include "omclm/omclm_random.h"
#include "omclm/omclm_pk.h"
#include "omclm/omclm_rsa.h"
#include "omclm/omclm_dsa.h"
#include "omclm/omclm_extkey.h"
#include "omclm/omclm_keyblob.h"
#include "omclm/omclm_cipher.h"

#endif
