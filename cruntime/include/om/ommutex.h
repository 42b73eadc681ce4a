/* A heap-allocated, non-recursive mutex: the library's only locking
 * primitive. Misuse (a null mutex, a failing platform call) stops the
 * process with an assertion. */
#ifndef OM_OMMUTEX_H
#define OM_OMMUTEX_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_mutex om_mutex;

/* Null when allocation or initialisation fails. */
om_mutex* om_mutex_create(void);
void om_mutex_destroy(om_mutex* ommutex);
int om_mutex_lock(om_mutex* ommutex);
int om_mutex_unlock(om_mutex* ommutex);

#ifdef __cplusplus
}
#endif

#endif
